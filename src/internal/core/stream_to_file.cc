#include "core/stream_to_file.h"

#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "core/errno_error.h"

namespace korvalen {
namespace {

// Big enough that a 20 MB log takes a few hundred reads, small enough to
// live on any stack of allocations without notice.
constexpr std::size_t kCopyBufferSize = 64 * 1024;

Error writeChunk(int fd, const std::string& path, std::string_view chunk,
                 std::uint64_t& written) {
  while (!chunk.empty()) {
    ssize_t n = ::write(fd, chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fileError("write", path, errno);
    }
    written += static_cast<std::uint64_t>(n);
    chunk.remove_prefix(static_cast<std::size_t>(n));
  }
  return Error();
}

}  // namespace

StreamCopyResult copyStreamToFile(Reader& source, int fd,
                                  const std::string& path) {
  std::vector<char> buffer(kCopyBufferSize);
  StreamCopyResult result;
  for (;;) {
    Expected<std::size_t> got = source.read(buffer.data(), buffer.size());
    if (!got) {
      result.error = got.error();
      return result;
    }
    if (*got == 0) return result;
    result.error = writeChunk(fd, path, std::string_view(buffer.data(), *got),
                              result.bytesWritten);
    if (result.error) return result;
  }
}

}  // namespace korvalen
