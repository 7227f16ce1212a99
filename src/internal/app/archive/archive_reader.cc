#include "archive/archive_reader.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>

namespace korvalen {
namespace {

struct ArchiveFree {
  void operator()(archive* handle) const { archive_read_free(handle); }
};
using ArchiveHandle = std::unique_ptr<archive, ArchiveFree>;

std::string archiveMessage(archive* handle) {
  const char* message = archive_error_string(handle);
  return message != nullptr ? message : "unknown error";
}

// The current entry's data, straight from libarchive's buffers.
class EntryReader : public Reader {
 public:
  EntryReader(archive* handle, const std::string& path)
      : handle_(handle), path_(path) {}

  Expected<std::size_t> read(char* buffer, std::size_t size) override {
    la_ssize_t n = archive_read_data(handle_, buffer, size);
    if (n < 0) {
      return errorf("failed to read archive {}: {}", path_,
                    archiveMessage(handle_));
    }
    return static_cast<std::size_t>(n);
  }

 private:
  archive* handle_;
  const std::string& path_;
};

}  // namespace

Error readTarball(const std::string& path, const ArchiveVisitor& visit) {
  ArchiveHandle handle(archive_read_new());
  if (!handle) return errorf("failed to read archive {}: out of memory", path);
  archive_read_support_filter_gzip(handle.get());
  archive_read_support_format_tar(handle.get());
  if (archive_read_open_filename(handle.get(), path.c_str(), 1 << 16) !=
      ARCHIVE_OK) {
    return errorf("failed to read archive {}: {}", path,
                  archiveMessage(handle.get()));
  }
  while (true) {
    archive_entry* entry = nullptr;
    const int rc = archive_read_next_header(handle.get(), &entry);
    if (rc == ARCHIVE_EOF) return Error();
    // A warning only says that a name could not be converted to the
    // locale's character set; the UTF-8 name below is exact.
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) {
      return errorf("failed to read archive {}: {}", path,
                    archiveMessage(handle.get()));
    }
    ArchiveEntry info;
    const char* utf8 = archive_entry_pathname_utf8(entry);
    const char* local = archive_entry_pathname(entry);
    info.name = utf8 != nullptr ? utf8 : local != nullptr ? local : "";
    info.regularFile = archive_entry_filetype(entry) == AE_IFREG;
    info.size = archive_entry_size(entry);
    EntryReader content(handle.get(), path);
    if (Error err = visit(info, content)) return err;
  }
}

}  // namespace korvalen
