/*
 * Writes a snapshot's files back under a directory. restoreSnapshot makes and opens the restore
 * directory, then takes the snapshot's files in order. For each one it splits the absolute path
 * into checked components and walks from the root descriptor to the parent with openat and
 * O_NOFOLLOW. There it makes either a directory or a new file, and streams the file's chunks from
 * the repository into it. Parents are opened, never created, during the walk, so a directory has
 * to come before anything it holds in the snapshot's order.
 */
#include "snapshot/snapshot_restore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/errno_error.h"
#include "core/make_directories.h"
#include "core/path_component.h"
#include "core/unique_fd.h"
#include "core/write_file.h"

namespace korvalen::snapshot {
namespace {

// Splits an absolute snapshot path into its components, each passed through checkPathComponent.
// For example "/a/b/c" gives {"a","b","c"}, "/a/" gives {"a"}, and "/" gives an empty list because
// the loop never runs.
Expected<std::vector<std::string>> componentsOf(const std::string& path) {
  if (!path.starts_with("/")) {
    return errorf("snapshot path {} is not absolute", path);
  }
  std::vector<std::string> parts;
  std::size_t start = 1;
  while (start < path.size()) {
    const std::size_t slash = path.find('/', start);
    // For the last component slash is npos, so the length wraps to a huge value and substr clamps
    // it to the end of the string.
    std::string part = path.substr(start, slash - start);
    if (Error err = checkPathComponent(part)) {
      return wrapf(err, "refusing snapshot path {}", path);
    }
    parts.push_back(std::move(part));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return parts;
}

// The directory that holds the last component, walked from `root`
// without following links; with `createMissing`, missing directories are
// made on the way.
Expected<UniqueFd> openParent(int root, const std::vector<std::string>& parts,
                              const std::string& dir) {
  // A duplicate, so replacing or closing `current` never closes the caller's root descriptor.
  UniqueFd current(::dup(root));
  if (!current.valid()) return errnoError("dup", errno);
  std::string path = dir;
  // Stops before the last component, so a one-part path gets the root itself back as its parent.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    // `path` serves only to name the failing directory in the error.
    path += "/" + parts[i];
    // O_NOFOLLOW makes a symbolic link on the way fail the open instead of leading out of the
    // restore directory, and a missing directory fails too.
    const int next = ::openat(current.get(), parts[i].c_str(),
                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return fileError("open", path, errno);
    current = UniqueFd(next);
  }
  return current;
}

}  // namespace

Expected<std::vector<std::string>> restoreSnapshot(
    const Context& ctx, RepositoryState& repository,
    const SnapshotObject& snapshot, const std::string& dir) {
  // Owner-only, matching the modes given to everything created inside.
  if (Error err = makeDirectories(dir, 0700)) {
    return wrapError(err, "failed to create the restore directory");
  }
  UniqueFd root(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root.valid()) return fileError("open", dir, errno);

  std::vector<std::string> made;
  for (const SnapshotFile& file : snapshot.files) {
    // Cancellation is seen between files, not inside one.
    if (Error err = ctx.err()) return err;
    Expected<std::vector<std::string>> parts = componentsOf(file.path);
    if (!parts) return parts.error();
    if (parts->empty()) continue;  // the root: the restore directory itself
    // Only for messages and the returned list: dir "/tmp/r" and "/a/b" give "/tmp/r/a/b".
    const std::string path = dir + file.path;
    Expected<UniqueFd> parent = openParent(root.get(), *parts, dir);
    if (!parent)
      return wrapf(parent.error(), "failed to restore {}", file.path);
    const std::string& name = parts->back();
    if (S_ISDIR(file.info.mode)) {
      // Fails with EEXIST on any existing entry, so a restore never merges into what is already
      // there.
      if (::mkdirat(parent->get(), name.c_str(), 0700) != 0) {
        return wrapf(fileError("mkdir", path, errno), "failed to restore {}",
                     file.path);
      }
      made.push_back(path);
      continue;
    }
    // Links, devices and the like end the whole restore rather than being skipped.
    if (!S_ISREG(file.info.mode)) {
      return errorf("failed to restore {}: not a regular file or directory",
                    file.path);
    }
    // O_EXCL: an existing entry, a link included, is never written into.
    UniqueFd out(::openat(parent->get(), name.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          0600));
    if (!out.valid()) {
      return wrapf(fileError("create", path, errno), "failed to restore {}",
                   file.path);
    }
    // Holds the first failure; everything after it is skipped, and the file is removed.
    Error err;
    // Each chunk list is resolved to its chunk digests, and those chunks are written in order
    // through writeAll.
    for (const Digest& list : file.chunkLists) {
      Expected<std::vector<Digest>> chunks =
          repository.readChunkList(ctx, list, file.path);
      if (!chunks) {
        err = chunks.error();
        break;
      }
      err = repository.readChunks(ctx, *chunks, file.path,
                                  [&](std::string_view data) {
                                    return writeAll(out.get(), path, data);
                                  });
      if (err) break;
    }
    // The file counts as restored only when its data is flushed and its descriptor closes cleanly;
    // a close error is kept only when nothing failed earlier.
    if (!err && ::fsync(out.get()) != 0) err = fileError("fsync", path, errno);
    if (Error closed = out.close(); closed && !err) err = closed;
    if (err) {
      // Half a file would pass for the whole one.
      ::unlinkat(parent->get(), name.c_str(), 0);
      return wrapf(err, "failed to restore {}", file.path);
    }
    made.push_back(path);
  }
  return made;
}

}  // namespace korvalen::snapshot
