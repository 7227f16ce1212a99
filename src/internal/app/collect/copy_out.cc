/*
 * Copies one container file into a fresh 0700 landing directory beside the target. The file is
 * then moved to the target only if it is a regular file. A RemovalGuard clears the landing
 * directory and whatever arrived in it on each return, so a refused or failed copy leaves nothing
 * beside the target.
 */
#include "collect/copy_out.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "core/errno_error.h"
#include "core/file_type.h"
#include "core/log.h"
#include "core/path_component.h"
#include "core/publish_file.h"
#include "core/removal_guard.h"
#include "core/unique_directory.h"

namespace korvalen {
namespace {

constexpr std::string_view kLandingPrefix = ".korvalen_copy_";
constexpr mode_t kLandingMode = 0700;

}  // namespace

Error copyRegularFileOut(EnvironmentBackend& backend, const Context& ctx,
                         Duration limit, const std::string& service,
                         const std::string& containerPath,
                         const std::string& localPath) {
  const std::filesystem::path target(localPath);
  const std::string name = target.filename().string();
  // The name is checked before anything is created, so a target such as "dir/.." runs no copy at
  // all.
  if (Error err = checkPathComponent(name)) return err;
  // A bare file name has no parent path, so the landing directory is made in the current
  // directory.
  const std::string directory =
      target.has_parent_path() ? target.parent_path().string() : ".";
  Expected<std::string> landing =
      makeUniqueDirectory(directory, kLandingPrefix, kLandingMode);
  if (!landing) {
    return wrapf(landing.error(), "failed to prepare the copy of {}",
                 localPath);
  }
  // With whatever the copy left in it, on every way out.
  const RemovalGuard landed(*landing, "copy directory");
  const std::string copied = landed.path() + "/" + name;
  if (Error err =
          backend.copyFrom(ctx, limit, service, containerPath, copied)) {
    return err;
  }
  struct stat info {};
  // lstat rather than stat, so a symbolic link the copy produced is seen as a link and is never
  // followed.
  if (::lstat(copied.c_str(), &info) != 0) {
    const Error err = fileError("lstat", copied, errno);
    return wrapf(err, "the copy of {} left no file", containerPath);
  }
  if (!S_ISREG(info.st_mode)) {
    return errorf("copied as {}, not a regular file",
                  fileTypeName(info.st_mode));
  }
  // The error for a target that is already taken, even by a link, ends in ": file exists".
  return renameNoReplace(copied, localPath);
}

}  // namespace korvalen
