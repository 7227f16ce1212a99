/*
 * Creates a uniquely named .py file with mkostemps, writes the whole script into it and closes it,
 * and returns its path. If writing or closing fails, the file is unlinked before the error is
 * returned. removeTempScript only unlinks, logging a failure at debug level.
 */
#include "env/temp_script.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/errno_error.h"
#include "core/log.h"

namespace korvalen {
namespace {

constexpr const char* kSuffix = ".py";

Error writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    // write may take only part of the text, so the loop resumes from `done` until every byte is
    // out. A write interrupted by a signal (EINTR) is retried.
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errnoError("write", errno);
    done += static_cast<std::size_t>(n);
  }
  return Error();
}

Error writeAndClose(int fd, const std::string& text) {
  Error written = writeAll(fd, text);
  // The descriptor is closed even after a failed write. The write error wins over a close error.
  const bool closed = ::close(fd) == 0;
  if (written) return written;
  if (!closed) return errnoError("close", errno);
  return Error();
}

}  // namespace

Expected<std::string> writeTempScript(const std::string& tempDir,
                                      const std::string& script,
                                      std::string_view prefix) {
  // For tempDir "/tmp" this gives "/tmp/<prefix>XXXXXX.py". mkostemps replaces the six X and keeps
  // the 3-byte ".py" suffix named by its second argument.
  std::string pattern = fmt::format("{}/{}XXXXXX{}", tempDir, prefix, kSuffix);
  // mkostemps rewrites the name in place, so it needs a mutable, NUL-terminated buffer.
  std::vector<char> path(pattern.begin(), pattern.end());
  path.push_back('\0');
  // Close-on-exec: a command that another thread starts meanwhile (the
  // collectors of a parallel run) must not inherit the descriptor.
  const int fd = ::mkostemps(path.data(),
                             static_cast<int>(std::strlen(kSuffix)), O_CLOEXEC);
  if (fd < 0) {
    return wrapError(errnoError("mkstemps " + pattern, errno),
                     "failed to create temp file");
  }
  // The buffer now holds the real file name with the random part filled in.
  const std::string created(path.data());
  if (Error err = writeAndClose(fd, script)) {
    removeTempScript(created);
    return wrapError(err, "failed to write script");
  }
  return created;
}

void removeTempScript(const std::string& path) {
  if (::unlink(path.c_str()) != 0) {
    log::debug(fmt::format("Failed to remove temporary script {}: {}", path,
                           errnoError("unlink", errno)));
  }
}

}  // namespace korvalen
