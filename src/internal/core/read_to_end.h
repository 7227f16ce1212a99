// Collecting a stream into memory.
#pragma once

#include <string>

#include "core/error.h"
#include "core/io.h"

namespace korvalen {

// Everything the reader yields until its end, or its first read error.
Expected<std::string> readToEnd(Reader& reader);

}  // namespace korvalen
