// Whole reads and writes on a descriptor, retried across short transfers
// and signals.
#pragma once

#include <cstddef>

#include "core/error.h"

namespace korvalen {

// Reads until `size` bytes are in `buffer` or the end of the file; returns
// how many were read. Fails with "read: <errno text>".
Expected<std::size_t> readFull(int fd, void* buffer, std::size_t size);

// Writes all `size` bytes. Fails with "write: <errno text>".
Error writeFull(int fd, const void* data, std::size_t size);

}  // namespace korvalen
