// Operating-system failures as error values.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace korvalen {

// A failed system call; `code` is the errno value.
class SystemError : public ErrorNode {
 public:
  SystemError(std::string message, int code)
      : ErrorNode(std::move(message)), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

// The errno text in lower case ("no such file or directory"), as error
// texts start with a lower-case letter.
std::string errnoText(int code);

// "operation: errno text", typed as SystemError.
Error errnoError(std::string_view operation, int code);

// "operation path: errno text", e.g. "open /x/y: permission denied", typed
// as SystemError: a failed file system call on one path.
Error fileError(std::string_view operation, std::string_view path, int code);

}  // namespace korvalen
