/*
 * Two bundle sources that hand each regular file to the visitor under its bundle-relative path.
 * The staging tree source walks the directory and opens each regular file with O_NOFOLLOW, reading
 * it through a descriptor reader. The archive source streams the tarball, checks each entry name
 * with insideBundle and strips the leading "bundle/" before visiting. The two factory functions at
 * the end build them.
 */
#include "findings/bundle_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string_view>
#include <utility>

#include "archive/archive_reader.h"
#include "archive/tree_walk.h"
#include "core/control_escape.h"
#include "core/errno_error.h"
#include "core/unique_fd.h"

namespace korvalen {
namespace {

constexpr std::string_view kBundleTop = "bundle";

class DescriptorReader : public Reader {
 public:
  DescriptorReader(int fd, const std::string& path) : fd_(fd), path_(path) {}
  Expected<std::size_t> read(char* buffer, std::size_t size) override {
    while (true) {
      // Reads interrupted by a signal are retried; 0 means end of file, and any other failure
      // becomes an error naming the path.
      const ssize_t n = ::read(fd_, buffer, size);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return fileError("read", path_, errno);
    }
  }

 private:
  int fd_;
  // Held by reference: the string passed in must outlive the reader, as entry.path does within the
  // walk callback.
  const std::string& path_;
};

class StagingTreeSource : public BundleSource {
 public:
  explicit StagingTreeSource(std::string bundleDir)
      : bundleDir_(std::move(bundleDir)) {}

  Error forEachFile(const BundleFileVisitor& visit) override {
    return walkTree(bundleDir_, ".", [&](const WalkEntry& entry) -> Error {
      // Only entries whose recorded mode is a regular file are opened; directories, links and
      // special files are passed over.
      if (!S_ISREG(entry.info.st_mode)) return Error();
      // O_NOFOLLOW: the tree may change under us, and a file that became a
      // link since the walk looked at it is not read.
      UniqueFd file(
          ::open(entry.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
      if (!file.valid()) return fileError("open", entry.path, errno);
      DescriptorReader reader(file.get(), entry.path);
      // The visitor's error is returned from the walk callback.
      return visit(entry.name, reader);
    });
  }

 private:
  std::string bundleDir_;
};

// The part of `name` below the top-level bundle directory: "" for the
// directory itself, nothing when the name leaves it.
std::optional<std::string> insideBundle(std::string_view name) {
  // An empty name or an absolute one is refused.
  if (name.empty() || name.front() == '/') return std::nullopt;
  // One trailing slash is dropped so directory entries such as "bundle/" and "bundle/logs/" are
  // accepted.
  if (name.back() == '/') name.remove_suffix(1);
  std::string_view rest = name;
  bool first = true;
  while (true) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    // The first component must be exactly "bundle"; any later one must not be empty, "." or "..".
    // "bundlex/y" fails on the first, "bundle//x" on an empty part, "bundle/a/../../x" on "..".
    if (first ? part != kBundleTop
              : (part.empty() || part == "." || part == "..")) {
      return std::nullopt;
    }
    first = false;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  // "bundle" alone gives "" (the directory itself); "bundle/logs/api.log" gives "logs/api.log".
  if (name.size() == kBundleTop.size()) return std::string();
  return std::string(name.substr(kBundleTop.size() + 1));
}

class ArchiveSource : public BundleSource {
 public:
  explicit ArchiveSource(std::string archivePath)
      : archivePath_(std::move(archivePath)) {}

  Error forEachFile(const BundleFileVisitor& visit) override {
    return readTarball(
        archivePath_, [&](const ArchiveEntry& entry, Reader& content) -> Error {
          std::optional<std::string> path = insideBundle(entry.name);
          // One entry outside the bundle fails the whole read rather than being skipped.
          if (!path) {
            return errorf(
                "bundle archive {} holds an entry outside bundle/: {}",
                archivePath_, escapeControlCharacters(entry.name));
          }
          // Directories, link and device entries and the bundle root itself are not visited.
          if (!entry.regularFile || path->empty()) return Error();
          return visit(*path, content);
        });
  }

 private:
  std::string archivePath_;
};

}  // namespace

std::unique_ptr<BundleSource> stagingTreeSource(std::string bundleDir) {
  return std::make_unique<StagingTreeSource>(std::move(bundleDir));
}

std::unique_ptr<BundleSource> archiveSource(std::string archivePath) {
  return std::make_unique<ArchiveSource>(std::move(archivePath));
}

}  // namespace korvalen
