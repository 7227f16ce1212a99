/*
 * Keeps repository objects as files under one absolute root, with the slash-separated parts of an
 * object name becoming nested directories. Every lookup goes through place(), which checks the
 * name and opens its directories one by one without following symbolic links. A write goes to a
 * temporary file in that directory, which is synced and then renamed over (put) or beside (create)
 * the final name; the directory is synced last. A missing file or directory becomes a not-found
 * error, an empty listing, or a successful remove.
 */
#include "snapshot/fs/fs_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "core/errno_error.h"
#include "core/make_directories.h"
#include "core/path_component.h"
#include "core/write_file.h"
#include "snapshot/store/random_bytes.h"

namespace korvalen::snapshot {
namespace {

// splitName() rejects names that start with this prefix and list() skips such files, so
// half-written objects never show.
constexpr const char* kTemporaryPrefix = ".tmp-";
constexpr mode_t kDirectoryMode = 0700;
constexpr mode_t kFileMode = 0600;

// Splits at each '/' and checks every part, empty ones included: 'packs/ab' gives 'packs' and
// 'ab', while 'packs/' passes an empty last part to checkPathComponent.
Expected<std::vector<std::string>> splitName(const std::string& name) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = name.find('/', start);
    std::string part = name.substr(
        start, slash == std::string::npos ? std::string::npos : slash - start);
    if (Error err = checkPathComponent(part)) {
      return wrapError(err, "invalid object name");
    }
    if (part.starts_with(kTemporaryPrefix)) {
      return errorf("invalid object name {}: reserved for temporary files",
                    name);
    }
    parts.push_back(std::move(part));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return parts;
}

Error readExactly(int fd, std::uint64_t offset, std::string& out,
                  const std::string& path) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t got = ::pread(fd, out.data() + done, out.size() - done,
                                static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return fileError("read", path, errno);
    }
    // pread returning 0 means end of file. For example, a read at offset 100 for 50 bytes on a
    // 120-byte file reports the end before byte 150.
    if (got == 0) {
      return errorf("read {}: the object ends before byte {}", path,
                    offset + out.size());
    }
    done += static_cast<std::size_t>(got);
  }
  return Error();
}

// Moves `from` to `to` within one directory, failing when `to` is taken.
int renameNoReplaceAt(int dir, const char* from, const char* to) {
  // RENAME_NOREPLACE fails with EEXIST in one step when `to` exists.
  if (::renameat2(dir, from, dir, to, RENAME_NOREPLACE) == 0) return 0;
  // Only an unsupported flag falls back; EEXIST and other errors reach the caller with errno set.
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // File systems without the flag: a hard link fails on a taken name.
  if (::linkat(dir, from, dir, to, 0) != 0) return -1;
  ::unlinkat(dir, from, 0);
  return 0;
}

}  // namespace

Expected<std::unique_ptr<FsStore>> FsStore::open(const std::string& root) {
  if (!root.starts_with("/")) {
    return errorf("invalid repository directory {}: not an absolute path",
                  root);
  }
  // Trailing slashes are dropped, but '/' itself stays: '/srv/repo//' becomes '/srv/repo'.
  std::string clean = root;
  while (clean.size() > 1 && clean.ends_with("/")) clean.pop_back();
  return std::unique_ptr<FsStore>(new FsStore(std::move(clean)));
}

std::string FsStore::location() const {
  return "fs://" + root_;
}

std::string FsStore::pathOf(const std::string& name) const {
  // Used for messages; avoids a double slash when the root is '/'.
  return root_ == "/" ? root_ + name : root_ + "/" + name;
}

Expected<FsStore::Place> FsStore::place(const std::string& name,
                                        bool create) const {
  Expected<std::vector<std::string>> parts = splitName(name);
  if (!parts) return parts.error();
  // Only writers create the root; to readers its absence is ENOENT.
  if (create) {
    if (Error err = makeDirectories(root_, kDirectoryMode)) return err;
  }
  // The root itself may be a symbolic link, but the parts below it may not (O_NOFOLLOW).
  UniqueFd dir(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return fileError("open", root_, errno);
  std::string path = root_;
  for (std::size_t i = 0; i + 1 < parts->size(); ++i) {
    const std::string& part = (*parts)[i];
    path += "/" + part;
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int next = ::openat(dir.get(), part.c_str(), flags);
    if (next < 0 && errno == ENOENT && create) {
      // EEXIST passes, for a directory another writer made meanwhile.
      if (::mkdirat(dir.get(), part.c_str(), kDirectoryMode) != 0 &&
          errno != EEXIST) {
        return fileError("mkdir", path, errno);
      }
      // The new entry must outlast a crash as the objects below it will.
      if (::fsync(dir.get()) != 0) return fileError("fsync", path, errno);
      next = ::openat(dir.get(), part.c_str(), flags);
    }
    if (next < 0) return fileError("open", path, errno);
    dir = UniqueFd(next);
  }
  // The open parent directory and the last name part, so callers work relative to that descriptor.
  return Place{std::move(dir), parts->back()};
}

Error FsStore::write(const Context& ctx, const std::string& name,
                     std::string_view data, bool replace) {
  if (Error err = ctx.err()) return err;
  Expected<Place> where = place(name, true);
  if (!where) return wrapf(where.error(), "failed to store {}", name);
  Expected<std::string> suffix = randomHex(8);
  if (!suffix) return suffix.error();
  // Created in the object's own directory so the rename stays inside it; O_EXCL makes a clash of
  // random names fail instead of sharing a file.
  const std::string temporary = kTemporaryPrefix + *suffix;
  const int dir = where->directory.get();
  UniqueFd file(::openat(dir, temporary.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         kFileMode));
  const std::string path = pathOf(name);
  if (!file.valid()) return fileError("create", path, errno);
  Error err = writeAll(file.get(), path, data);
  // Data is synced before the rename, so the final name never points at unsynced bytes; a close
  // error counts too when nothing failed earlier.
  if (!err && ::fsync(file.get()) != 0) err = fileError("fsync", path, errno);
  if (Error closed = file.close(); closed && !err) err = closed;
  if (!err) {
    const int moved =
        replace
            ? ::renameat(dir, temporary.c_str(), dir, where->file.c_str())
            : renameNoReplaceAt(dir, temporary.c_str(), where->file.c_str());
    if (moved != 0) {
      // EEXIST from the move means the name is taken and becomes errObjectExists.
      err = errno == EEXIST
                ? wrapWithText(errObjectExists(),
                               fmt::format("object {} exists", path))
                : fileError("rename", path, errno);
    }
  }
  if (err) {
    ::unlinkat(dir, temporary.c_str(), 0);
    return err;
  }
  // Syncs the directory so the renamed entry survives a crash.
  if (::fsync(dir) != 0) return fileError("fsync", path, errno);
  return Error();
}

Error FsStore::put(const Context& ctx, const std::string& name,
                   std::string_view data) {
  return write(ctx, name, data, true);
}

Error FsStore::create(const Context& ctx, const std::string& name,
                      std::string_view data) {
  // Fails with errObjectExists when the name is taken.
  return write(ctx, name, data, false);
}

Expected<UniqueFd> FsStore::openFile(const std::string& name) const {
  Expected<Place> where = place(name, false);
  const std::string path = pathOf(name);
  if (!where) {
    const auto* system = findError<SystemError>(where.error());
    // A missing directory on the way is reported like a missing file: object not found.
    if (system && system->code() == ENOENT) {
      return wrapWithText(errObjectNotFound(),
                          fmt::format("object {} not found", path));
    }
    return where.error();
  }
  const int fd = ::openat(where->directory.get(), where->file.c_str(),
                          O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) {
      return wrapWithText(errObjectNotFound(),
                          fmt::format("object {} not found", path));
    }
    return fileError("open", path, errno);
  }
  return UniqueFd(fd);
}

Expected<std::string> FsStore::get(const Context& ctx, const std::string& name,
                                   std::uint64_t limit) {
  if (Error err = ctx.err()) return err;
  Expected<UniqueFd> file = openFile(name);
  if (!file) return file.error();
  const std::string path = pathOf(name);
  struct stat info {};
  // The size comes from the open descriptor, so it belongs to the file being read even if the name
  // is replaced meanwhile.
  if (::fstat(file->get(), &info) != 0) return fileError("stat", path, errno);
  if (!S_ISREG(info.st_mode)) return errorf("{} is not a regular file", path);
  const auto size = static_cast<std::uint64_t>(info.st_size);
  // Refused before allocating, so an oversized file costs no memory.
  if (size > limit) {
    return errorf("object {} holds {} bytes, more than the {} expected", path,
                  size, limit);
  }
  std::string data(size, '\0');
  // A file that shrank after fstat makes readExactly fail; bytes added after it are not read.
  if (Error err = readExactly(file->get(), 0, data, path)) return err;
  return data;
}

Expected<std::string> FsStore::getRange(const Context& ctx,
                                        const std::string& name,
                                        std::uint64_t offset,
                                        std::uint64_t length) {
  if (Error err = ctx.err()) return err;
  // Length is capped before allocating; a range past the end of the object fails in readExactly.
  if (length > kDefaultObjectLimit) {
    return errorf("range of {} bytes asked of {}: too large", length, name);
  }
  Expected<UniqueFd> file = openFile(name);
  if (!file) return file.error();
  std::string data(length, '\0');
  if (Error err = readExactly(file->get(), offset, data, pathOf(name))) {
    return err;
  }
  return data;
}

Expected<std::vector<std::string>> FsStore::list(const Context& ctx,
                                                 const std::string& prefix) {
  if (Error err = ctx.err()) return err;
  // A prefix names a folder: empty for the whole store, otherwise ending in '/'.
  if (!prefix.empty() && !prefix.ends_with("/")) {
    return errorf("cannot list {}: a folder ends with /", prefix);
  }
  std::vector<std::string> names;
  UniqueFd start;
  if (prefix.empty()) {
    start = UniqueFd(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!start.valid()) {
      if (errno == ENOENT) return names;
      return fileError("open", root_, errno);
    }
  } else {
    // The folder's own path is opened like an object's directory.
    Expected<Place> where = place(prefix + "x", false);
    if (!where) {
      const auto* system = findError<SystemError>(where.error());
      if (system && system->code() == ENOENT) return names;
      return where.error();
    }
    start = std::move(where->directory);
  }

  std::function<Error(int, const std::string&)> walk =
      [&](int dirFd, const std::string& under) -> Error {
    // fdopendir() takes ownership of its descriptor and closedir() closes it, so it gets a
    // duplicate and dirFd stays open for fstatat().
    const int own = ::dup(dirFd);
    if (own < 0) return errnoError("dup", errno);
    DIR* dir = ::fdopendir(own);
    if (dir == nullptr) {
      ::close(own);
      return fileError("opendir", pathOf(under), errno);
    }
    Error failure;
    // errno is cleared before each readdir(), so a null return with errno still 0 means the end
    // rather than a failure.
    errno = 0;
    while (dirent* entry = ::readdir(dir)) {
      const std::string entryName = entry->d_name;
      if (entryName == "." || entryName == ".." ||
          entryName.starts_with(kTemporaryPrefix)) {
        continue;
      }
      struct stat info {};
      if (::fstatat(dirFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;  // removed meanwhile
        failure = fileError("stat", pathOf(under + entryName), errno);
        break;
      }
      if (S_ISREG(info.st_mode)) {
        // Names are relative to the root, prefix included, such as 'packs/ab/cd'.
        names.push_back(under + entryName);
      } else if (S_ISDIR(info.st_mode)) {
        UniqueFd child(
            ::openat(dirFd, entry->d_name,
                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!child.valid()) {
          failure = fileError("open", pathOf(under + entryName), errno);
          break;
        }
        if (Error err = walk(child.get(), under + entryName + "/")) {
          failure = err;
          break;
        }
      }
      // Links and anything else are no objects of the repository.
      errno = 0;
    }
    // Reports a readdir failure only when no earlier failure was recorded.
    if (!failure && errno != 0) {
      failure = fileError("readdir", pathOf(under), errno);
    }
    ::closedir(dir);
    return failure;
  };
  if (Error err = walk(start.get(), prefix)) return err;
  return names;
}

// A missing directory or file counts as removed, so removing twice succeeds.
Error FsStore::remove(const Context& ctx, const std::string& name) {
  if (Error err = ctx.err()) return err;
  Expected<Place> where = place(name, false);
  if (!where) {
    const auto* system = findError<SystemError>(where.error());
    if (system && system->code() == ENOENT) return Error();
    return where.error();
  }
  if (::unlinkat(where->directory.get(), where->file.c_str(), 0) != 0 &&
      errno != ENOENT) {
    return fileError("remove", pathOf(name), errno);
  }
  return Error();
}

Expected<bool> FsStore::holdsNothing(const Context& ctx) {
  if (Error err = ctx.err()) return err;
  const int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    return fileError("open", root_, errno);
  }
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return fileError("opendir", root_, errno);
  }
  bool empty = true;
  errno = 0;
  while (dirent* entry = ::readdir(dir)) {
    const std::string_view entryName = entry->d_name;
    // Any entry counts, temporary files and directories included.
    if (entryName != "." && entryName != "..") {
      empty = false;
      break;
    }
  }
  // Saved before closedir(), which may change errno; it matters only when no entry was found.
  const int readError = errno;
  ::closedir(dir);
  if (empty && readError != 0) return fileError("readdir", root_, readError);
  return empty;
}

}  // namespace korvalen::snapshot
