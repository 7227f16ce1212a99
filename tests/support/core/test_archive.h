// Reading tar.gz archives back in tests. Test code only.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvalen::testing {

struct ArchivedEntry {
  std::string name;
  unsigned type = 0;  // AE_IFDIR, AE_IFREG, ...
  unsigned perm = 0;
  std::int64_t size = 0;
  std::int64_t mtime = 0;
  long mtimeNsec = 0;
  std::int64_t uid = 0;
  std::int64_t gid = 0;
  std::string uname;
  std::string gname;
  std::string content;
  // Written only: the target of a symbolic link (type AE_IFLNK) or of a
  // hard link entry.
  std::string symlink;
  std::string hardlink;
};

// Every entry of a gzip-compressed tar archive, through libarchive.
inline std::vector<ArchivedEntry> readArchive(const std::string& path) {
  archive* a = archive_read_new();
  archive_read_support_filter_gzip(a);
  archive_read_support_format_tar(a);
  if (archive_read_open_filename(a, path.c_str(), 64 * 1024) != ARCHIVE_OK) {
    std::string message = archive_error_string(a);
    archive_read_free(a);
    throw std::runtime_error("cannot open archive: " + message);
  }
  std::vector<ArchivedEntry> entries;
  archive_entry* entry = nullptr;
  int rc = ARCHIVE_OK;
  // A warning only says a name could not be converted to the test's
  // locale; the UTF-8 form below is still exact.
  while ((rc = archive_read_next_header(a, &entry)) == ARCHIVE_OK ||
         rc == ARCHIVE_WARN) {
    ArchivedEntry e;
    const char* utf8 = archive_entry_pathname_utf8(entry);
    const char* local = archive_entry_pathname(entry);
    e.name = utf8 ? utf8 : local ? local : "";
    e.type = archive_entry_filetype(entry);
    e.perm = archive_entry_perm(entry);
    e.size = archive_entry_size(entry);
    e.mtime = archive_entry_mtime(entry);
    e.mtimeNsec = archive_entry_mtime_nsec(entry);
    e.uid = archive_entry_uid(entry);
    e.gid = archive_entry_gid(entry);
    const char* uname = archive_entry_uname(entry);
    const char* gname = archive_entry_gname(entry);
    e.uname = uname ? uname : "";
    e.gname = gname ? gname : "";
    char buffer[8192];
    la_ssize_t got = 0;
    while ((got = archive_read_data(a, buffer, sizeof buffer)) > 0) {
      e.content.append(buffer, static_cast<std::size_t>(got));
    }
    if (got < 0) break;
    entries.push_back(std::move(e));
  }
  std::string message = rc == ARCHIVE_EOF ? "" : archive_error_string(a);
  archive_read_free(a);
  if (rc != ARCHIVE_EOF) throw std::runtime_error("bad archive: " + message);
  return entries;
}

// Writes `entries` as a gzip-compressed tar archive, each passed through
// `change` first: a test's way to make a damaged copy of an archive.
template <typename Change>
inline void writeArchive(const std::string& path,
                         std::vector<ArchivedEntry> entries, Change change) {
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  if (archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK) {
    std::string message = archive_error_string(a);
    archive_write_free(a);
    throw std::runtime_error("cannot create archive: " + message);
  }
  for (ArchivedEntry& e : entries) {
    change(e);
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_filetype(entry, e.type);
    archive_entry_set_perm(entry, e.perm);
    archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
    archive_entry_set_mtime(entry, e.mtime, 0);
    if (!e.symlink.empty()) archive_entry_set_symlink(entry, e.symlink.c_str());
    if (!e.hardlink.empty()) {
      archive_entry_set_hardlink(entry, e.hardlink.c_str());
    }
    archive_write_header(a, entry);
    if (!e.content.empty()) {
      archive_write_data(a, e.content.data(), e.content.size());
    }
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
}

// The decompressed bytes of a gzip file, through zlib.
inline std::string gunzipFile(const std::string& path) {
  gzFile file = gzopen(path.c_str(), "rb");
  if (file == nullptr) throw std::runtime_error("cannot open " + path);
  std::string data;
  char buffer[65536];
  int got = 0;
  while ((got = gzread(file, buffer, sizeof buffer)) > 0) {
    data.append(buffer, static_cast<std::size_t>(got));
  }
  gzclose(file);
  if (got < 0) throw std::runtime_error("cannot decompress " + path);
  return data;
}

struct RawTarHeader {
  char typeflag = 0;   // '0' file, '5' directory, 'x' PAX extended header
  std::string name;    // the ustar name field (up to 100 bytes)
  std::string prefix;  // the ustar prefix field
  std::string magic;   // "ustar" with its NUL, and the version "00"
};

// The 512-byte headers of an uncompressed tar stream as they were written,
// extended headers included, up to the end-of-archive block.
inline std::vector<RawTarHeader> rawTarHeaders(const std::string& tar) {
  std::vector<RawTarHeader> headers;
  std::size_t offset = 0;
  while (offset + 512 <= tar.size() && tar[offset] != '\0') {
    const char* block = tar.data() + offset;
    RawTarHeader header;
    header.name = std::string(block, strnlen(block, 100));
    header.typeflag = block[156];
    header.magic = std::string(block + 257, 8);
    header.prefix = std::string(block + 345, strnlen(block + 345, 155));
    const std::uint64_t size =
        std::stoull(std::string(block + 124, 11), nullptr, 8);
    headers.push_back(header);
    offset += 512 + (size + 511) / 512 * 512;
  }
  return headers;
}

}  // namespace korvalen::testing
