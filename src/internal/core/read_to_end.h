// Collecting a stream into memory.
#pragma once

#include <cstddef>
#include <string>

#include "core/error.h"
#include "core/io.h"

namespace korvalen {

// Everything the reader yields until its end, or its first read error.
Expected<std::string> readToEnd(Reader& reader);

// As readToEnd, for a stream from outside whose size nobody vouches for:
// once more than `limit` bytes have come, reading stops with the error
// "output exceeds <limit> bytes" and nothing is kept.
Expected<std::string> readToEndLimited(Reader& reader, std::size_t limit);

// Reads the stream to its end and keeps nothing; its first read error.
Error discardToEnd(Reader& reader);

}  // namespace korvalen
