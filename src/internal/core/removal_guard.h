// Removing what a run made for itself (a staging tree, a partial archive)
// on every way out, with one rule for a removal that fails.
//
// A failed removal costs only disk space, and the run's own result (a
// bundle, a backup, or the error that ended them) matters more: it is
// logged as the warning "Failed to remove <what> <path>: <cause>" and
// never changes that result. The bundle run and the backup both remove
// their staging trees this way.
#pragma once

#include <string>
#include <string_view>

namespace korvalen {

// Removes `path` (a file, or a directory with everything below it, never
// following a link) as above; a path that is not there is no failure.
void removeOrWarn(const std::string& path, std::string_view what);

// Removes its path with removeOrWarn when it ends, unless the path was
// removed or released before.
class RemovalGuard {
 public:
  // Guards nothing.
  RemovalGuard() = default;
  // `what` names the path in the warning ("staging directory").
  RemovalGuard(std::string path, std::string what);
  RemovalGuard(RemovalGuard&& other) noexcept;
  RemovalGuard& operator=(RemovalGuard&& other) noexcept;
  RemovalGuard(const RemovalGuard&) = delete;
  RemovalGuard& operator=(const RemovalGuard&) = delete;
  ~RemovalGuard();

  const std::string& path() const { return path_; }
  bool active() const { return !path_.empty(); }

  // Removes the path now, for a caller whose order of clean-up steps
  // matters; afterwards the guard guards nothing.
  void remove();
  // Leaves the path in place (an archive kept for the operator).
  void release();

 private:
  std::string path_;
  std::string what_;
};

}  // namespace korvalen
