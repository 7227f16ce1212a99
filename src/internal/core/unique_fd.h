// Ownership of one file descriptor.
#pragma once

#include "core/error.h"

namespace korvalen {

// Closes its descriptor when destroyed. Move-only, so that a descriptor has
// exactly one owner and is closed exactly once.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

  // Gives up ownership without closing.
  int release();

  // Closes now, ignoring a failure (destructor and clean-up paths).
  void reset();

  // Closes now and reports a failure. The descriptor is released either
  // way: Linux frees it even when close() fails.
  Error close();

 private:
  int fd_ = -1;
};

}  // namespace korvalen
