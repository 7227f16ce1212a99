#include "backup/encryption/pending_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <utility>
#include <vector>

#include "core/errno_error.h"
#include "core/publish_file.h"

namespace korvalen {

Expected<PendingFile> PendingFile::create(const std::string& destination) {
  struct stat info {};
  if (::lstat(destination.c_str(), &info) == 0) {
    return fileError("open", destination, EEXIST);
  }
  const std::filesystem::path path(destination);
  // A leading dot keeps the unfinished file out of listings of backups.
  std::string pattern =
      (path.parent_path() / ("." + path.filename().string() + ".partial-"))
          .string() +
      "XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // mkostemp creates the file exclusively (never through a link), 0600.
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return fileError("open", pattern, errno);
  return PendingFile(destination, std::string(name.data()), UniqueFd(fd));
}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : destination_(std::move(other.destination_)),
      temporary_(std::exchange(other.temporary_, {})),
      fd_(std::move(other.fd_)) {}

PendingFile::~PendingFile() {
  discard();
}

void PendingFile::discard() {
  fd_.reset();
  if (!temporary_.empty()) {
    ::unlink(temporary_.c_str());
    temporary_.clear();
  }
}

Error PendingFile::publish() {
  // Flushed before it takes its name: a crash must not leave a complete
  // looking output whose data never reached the disk, once the caller has
  // removed its source.
  if (::fsync(fd_.get()) != 0) {
    Error err = fileError("fsync", temporary_, errno);
    discard();
    return err;
  }
  if (Error err = fd_.close()) {
    discard();
    return err;
  }
  if (Error err = renameNoReplace(temporary_, destination_)) {
    discard();
    return err;
  }
  temporary_.clear();
  return Error();
}

}  // namespace korvalen
