// A tar.gz archive read entry by entry (the check of a backup archive
// against its checksums). The reader takes a path, so the bytes go
// through one file, rewritten for every input.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "archive/archive_reader.h"
#include "fuzz_check.h"

namespace {

// One file for the whole run, removed at its end.
struct ArchiveFile {
  std::string path;

  ArchiveFile() {
    const char* tmp = std::getenv("TMPDIR");
    path =
        std::string(tmp && *tmp ? tmp : "/tmp") + "/archive_reader_fuzz-XXXXXX";
    const int fd = ::mkstemp(path.data());
    FUZZ_CHECK(fd >= 0);
    ::close(fd);
  }
  ~ArchiveFile() { std::remove(path.c_str()); }
};

const std::string& thePath() {
  static const ArchiveFile file;
  return file.path;
}

void writeBytes(const std::string& path, std::string_view bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  FUZZ_CHECK(file != nullptr);
  FUZZ_CHECK(std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size());
  FUZZ_CHECK(std::fclose(file) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace korvalen;
  writeBytes(thePath(), fuzz::bytes(data, size));
  Error err = readTarball(
      thePath(), [](const ArchiveEntry& entry, Reader& content) -> Error {
        FUZZ_CHECK(entry.size >= 0);
        std::int64_t total = 0;
        char buffer[4096];
        while (true) {
          Expected<std::size_t> n = content.read(buffer, sizeof buffer);
          if (!n) return n.error();
          if (*n == 0) break;
          total += static_cast<std::int64_t>(*n);
        }
        // A file's content is exactly its stored size; nothing else has
        // any.
        FUZZ_CHECK(total == (entry.regularFile ? entry.size : 0));
        return Error();
      });
  if (err) FUZZ_CHECK(!err.message().empty());
  return 0;
}
