/*
 * Reads a whole key file into memory that is wiped when it ends. It loops over short and
 * interrupted reads until end of file, or until it holds one byte past the 64 KiB limit.
 */
#include "backup/encryption/small_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/errno_error.h"
#include "core/unique_fd.h"

namespace korvalen {
namespace {

constexpr std::size_t kKeyFileLimit = 64 * 1024;

}  // namespace

Expected<SecretBytes> readKeyFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return fileError("open", path, errno);
  // One byte more than allowed tells a file at the limit from a larger one.
  SecretBytes bytes(kKeyFileLimit + 1);
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t n =
        ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fileError("read", path, errno);
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  // Example: a 65536-byte file fills 65536 bytes, then reads 0 and is accepted; a 65537-byte file
  // fills the whole buffer and is refused.
  if (filled > kKeyFileLimit) {
    return errorf("{} is larger than {} bytes", path, kKeyFileLimit);
  }
  bytes.truncate(filled);
  return bytes;
}

}  // namespace korvalen
