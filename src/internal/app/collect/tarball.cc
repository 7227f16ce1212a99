#include "collect/tarball.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string_view>
#include <vector>

#include "collect/file_error.h"
#include "collect/gzip_file_writer.h"
#include "collect/tar_stream_writer.h"
#include "collect/tree_walk.h"

namespace korvalen {
namespace {

constexpr mode_t kArchiveFileMode = 0666;
// Files are streamed through this much memory, whatever their size.
constexpr std::size_t kCopyBufferSize = 256 * 1024;

// "bundle/" names its root entry "bundle"; "" or "." names it ".". A
// subdirectory that leaves sourceDir would give entry names starting with
// "/" or "..", which extract outside the reader's directory: refused.
Expected<std::string> rootEntryName(const std::string& subdir) {
  std::string name =
      std::filesystem::path(subdir).lexically_normal().generic_string();
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  if (name.empty()) return std::string(".");
  if (name.front() == '/' || name == ".." || name.starts_with("../")) {
    return errorf("archive subdirectory {} is not inside the source directory",
                  subdir);
  }
  return name;
}

std::string rootPathOf(const std::string& sourceDir,
                       const std::string& rootName) {
  std::filesystem::path root(sourceDir);
  if (rootName != ".") root /= rootName;
  return root.string();
}

std::string_view fileKind(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFLNK: return "a symbolic link";
    case S_IFIFO: return "a named pipe";
    case S_IFSOCK: return "a socket";
    case S_IFCHR: return "a character device";
    case S_IFBLK: return "a block device";
    default: return "of an unknown file type";
  }
}

// Only directories and regular files have a faithful, safe representation
// here; anything else is refused before its header is written, so the
// archive never holds an entry whose content could not follow.
Error checkArchivable(const WalkEntry& entry) {
  const mode_t mode = entry.info.st_mode;
  if (S_ISDIR(mode) || S_ISREG(mode)) return Error();
  return errorf(
      "cannot archive {}: it is {}, and only directories and regular files "
      "are supported",
      entry.path, fileKind(mode));
}

class FileCopier {
 public:
  explicit FileCopier(TarStreamWriter& tar)
      : tar_(tar), buffer_(kCopyBufferSize) {}

  // Copies exactly the size recorded in the header; a file that changed
  // size since it was examined is an error, as the entry would be wrong.
  Error copy(const WalkEntry& entry) {
    int fd = ::open(entry.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return fileError("open", entry.path, errno);
    Error err = copyFrom(fd, entry);
    ::close(fd);  // read-only: closing cannot lose data
    return err;
  }

 private:
  Error copyFrom(int fd, const WalkEntry& entry) {
    auto remaining = static_cast<std::size_t>(entry.info.st_size);
    while (remaining > 0) {
      Expected<std::size_t> got = readSome(fd, entry, remaining);
      if (!got) return got.error();
      if (*got == 0) {
        return errorf("file {} shrank while being archived", entry.path);
      }
      if (Error err = tar_.writeData({buffer_.data(), *got})) return err;
      remaining -= *got;
    }
    Expected<std::size_t> extra = readSome(fd, entry, 1);
    if (!extra) return extra.error();
    if (*extra != 0) {
      return errorf("file {} grew while being archived", entry.path);
    }
    return Error();
  }

  Expected<std::size_t> readSome(int fd, const WalkEntry& entry,
                                 std::size_t limit) {
    for (;;) {
      ssize_t got = ::read(fd, buffer_.data(), std::min(limit, buffer_.size()));
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno != EINTR) return fileError("read", entry.path, errno);
    }
  }

  TarStreamWriter& tar_;
  std::vector<char> buffer_;
};

Error writeEntries(TarStreamWriter& tar, const std::string& sourceDir,
                   const std::string& rootName) {
  FileCopier copier(tar);
  return walkTree(rootPathOf(sourceDir, rootName), rootName,
                  [&](const WalkEntry& entry) -> Error {
                    if (Error err = checkArchivable(entry)) return err;
                    if (Error err = tar.writeHeader(entry.name, entry.info)) {
                      return err;
                    }
                    if (!S_ISREG(entry.info.st_mode)) return Error();
                    return copier.copy(entry);
                  });
}

Error writeTarStream(GzipFileWriter& gzip, const std::string& sourceDir,
                     const std::string& rootName) {
  TarStreamWriter tar(
      [&gzip](std::string_view data) { return gzip.write(data); });
  Error walkError = writeEntries(tar, sourceDir, rootName);
  Error closeError = tar.close();
  return walkError ? walkError : closeError;
}

}  // namespace

Error createTarball(const std::string& archivePath,
                    const std::string& sourceDir, const std::string& subdir) {
  Expected<std::string> rootName = rootEntryName(subdir);
  if (!rootName) return rootName.error();
  Expected<std::unique_ptr<GzipFileWriter>> gzip =
      GzipFileWriter::create(archivePath, kArchiveFileMode);
  if (!gzip) return gzip.error();
  Error streamError = writeTarStream(**gzip, sourceDir, *rootName);
  Error finishError = (*gzip)->finish();
  return streamError ? streamError : finishError;
}

}  // namespace korvalen
