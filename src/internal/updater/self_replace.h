// Putting a new executable in place of an old one, verified and reversible.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"
#include "core/sha256.h"
#include "core/unique_fd.h"

namespace korvalen::updater {

// The replacement failed and putting the old executable back failed too:
// the file at the target path may be missing. Carries both failures.
class RollbackError : public ErrorNode {
 public:
  RollbackError(Error updateError, Error rollbackError);
  const Error& updateError() const { return causes()[0]; }
  const Error& rollbackError() const { return causes()[1]; }
};

// A new executable written beside the target as ".<name>.new" (mode 0755)
// while it is downloaded, and hashed as it is written, so that a file of
// any size passes through a fixed amount of memory. The file is removed on
// every way out except a completed install.
class StagedExecutable {
 public:
  // Removes a leftover ".<name>.new" of an earlier run and creates the file
  // afresh, never through a link someone put there.
  static Expected<StagedExecutable> create(const std::string& targetPath);

  StagedExecutable(StagedExecutable&&) noexcept;
  StagedExecutable& operator=(StagedExecutable&&) = delete;
  StagedExecutable(const StagedExecutable&) = delete;
  StagedExecutable& operator=(const StagedExecutable&) = delete;
  ~StagedExecutable();

  Error append(std::string_view data);

  // Puts the file in place of the target when its SHA-256 digest is
  // expectedDigest (raw bytes): flushed to disk, the target renamed to
  // ".<name>.old", the new file to the target, the old file removed. A
  // failed second rename renames the old file back; when that fails too,
  // the error is a RollbackError. Until the target is first renamed, a
  // done ctx stops the install and leaves the target as it was; from then
  // on the install completes whatever ctx says.
  Error install(const Context& ctx, std::string_view expectedDigest);

 private:
  StagedExecutable(std::string targetPath, UniqueFd fd, Sha256 digest);
  void discard();

  std::string target_;
  std::string fresh_;     // .<name>.new
  std::string previous_;  // .<name>.old
  UniqueFd fd_;
  Sha256 digest_;
  bool ownsFile_ = true;  // false once installed or moved from
};

}  // namespace korvalen::updater
