// Byte streams shared by the executor and its consumers.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "core/error.h"

namespace korvalen {

// A source of bytes. read() fills up to `size` bytes and returns how many it
// wrote; 0 means the end of the stream.
class Reader {
 public:
  virtual ~Reader() = default;
  virtual Expected<std::size_t> read(char* buffer, std::size_t size) = 0;
};

// A Reader that holds a resource released by close(). close() may be called
// more than once; later calls do nothing and return success.
class ReadCloser : public Reader {
 public:
  virtual Error close() = 0;
};

// Waits for a started command and reports how it ended. Call it exactly once.
using WaitFunction = std::function<Error()>;

}  // namespace korvalen
