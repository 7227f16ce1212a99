/*
 * Logs one info line for a finished archive, adding its size only when stat can read the file.
 */
#include "config/created_archive_log.h"

#include <sys/stat.h>

#include <cstdint>

#include "config/format_bytes.h"
#include "core/log.h"

namespace korvalen {

void logArchiveCreated(std::string_view message, const std::string& path,
                       const std::optional<std::string>& filename) {
  struct stat info {};
  // When stat fails, such as for a missing file, the line still goes out with only the path and
  // the optional name.
  if (::stat(path.c_str(), &info) != 0) {
    if (filename) {
      log::info(message, {{"path", path}, {"filename", *filename}});
    } else {
      log::info(message, {{"path", path}});
    }
    return;
  }
  const std::int64_t size = info.st_size;
  if (filename) {
    // A 1536-byte file logs size_bytes 1536 and size_human "1.5 KB".
    log::info(message, {{"path", path},
                        {"filename", *filename},
                        {"size_bytes", size},
                        {"size_human", formatBytes(size)}});
  } else {
    log::info(message, {{"path", path},
                        {"size_bytes", size},
                        {"size_human", formatBytes(size)}});
  }
}

}  // namespace korvalen
