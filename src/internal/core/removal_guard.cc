/*
 * RemovalGuard removes its path when destroyed unless release was called. Failures are logged as
 * warnings by removeOrWarn, never returned. An empty path marks a guard with nothing left to
 * remove.
 */
#include "core/removal_guard.h"

#include <fmt/format.h>

#include <utility>

#include "core/log.h"
#include "core/remove_tree.h"

namespace korvalen {

void removeOrWarn(const std::string& path, std::string_view what) {
  if (Error err = removeTree(path)) {
    log::warn(
        fmt::format("Failed to remove {} {}: {}", what, path, err.message()));
  }
}

RemovalGuard::RemovalGuard(std::string path, std::string what)
    : path_(std::move(path)), what_(std::move(what)) {}

// The moved-from guard's path is emptied, so its destructor removes nothing.
RemovalGuard::RemovalGuard(RemovalGuard&& other) noexcept
    : path_(std::exchange(other.path_, {})), what_(std::move(other.what_)) {}

RemovalGuard& RemovalGuard::operator=(RemovalGuard&& other) noexcept {
  if (this != &other) {
    // The guard's own path is removed before it takes over the other's.
    remove();
    path_ = std::exchange(other.path_, {});
    what_ = std::move(other.what_);
  }
  return *this;
}

RemovalGuard::~RemovalGuard() {
  remove();
}

void RemovalGuard::remove() {
  if (path_.empty()) return;
  // The path is cleared before removal, so a second call does nothing.
  removeOrWarn(std::exchange(path_, {}), what_);
}

// Leaves the path on disk, and later calls to remove do nothing.
void RemovalGuard::release() {
  path_.clear();
}

}  // namespace korvalen
