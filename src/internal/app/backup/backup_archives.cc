/*
 * Lists the backup archives in a directory and verifies an archive's contents against the
 * checksums in its metadata file. listStoredBackups keeps only regular files whose names match the
 * archive pattern and sorts them by descending timestamp. Both verify entry points give verifyWalk
 * a function that reads a tarball, either from a path or from a compressed stream. verifyWalk
 * refuses unsafe entries, hashes each file under backup/ and decodes the metadata entry. After the
 * walk it requires three things: the components are covered, every listed checksum is present and
 * matches, and no hashed file lacks a checksum.
 */
#include "backup/backup_archives.h"

#include <dirent.h>
#include <fmt/format.h>
#include <re2/re2.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <memory>

#include "archive/archive_reader.h"
#include "backup/backup_metadata.h"
#include "backup/checksums.h"
#include "config/patterns.h"
#include "core/errno_error.h"
#include "core/path_join.h"
#include "core/quoted_text.h"
#include "core/sha256.h"

namespace korvalen {
namespace {

constexpr std::string_view kBackupPrefix = "backup/";

struct DirClose {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// Everything of `reader` read and dropped.
Error drain(Reader& reader) {
  // A 64 KiB buffer on the stack, reused for every read.
  char buffer[1 << 16];
  while (true) {
    Expected<std::size_t> n = reader.read(buffer, sizeof buffer);
    if (!n) return n.error();
    if (*n == 0) return Error();
  }
}

// The metadata file's text, at most 16 MiB (it holds a few checksums).
Expected<std::string> readSmall(Reader& reader) {
  // 16 << 20 is 16777216 bytes. The size is checked before appending, so the text never grows past
  // the limit.
  constexpr std::size_t kLimit = 16 << 20;
  std::string text;
  char buffer[1 << 16];
  while (true) {
    Expected<std::size_t> n = reader.read(buffer, sizeof buffer);
    if (!n) return n.error();
    if (*n == 0) return text;
    if (text.size() + *n > kLimit) {
      return makeError("backup metadata is larger than 16 MiB");
    }
    text.append(buffer, *n);
  }
}

// Why an entry is not one that a backup archive may hold, or nothing. The
// archive may come from anywhere: whatever unpacks it must not be led out
// of its directory or through a link.
std::string refusedEntry(const ArchiveEntry& entry) {
  const std::string quoted = quoteText(entry.name);
  if (entry.name.empty()) return "an entry has an empty name";
  if (entry.name.front() == '/') {
    return fmt::format("entry {} has an absolute name", quoted);
  }
  // Checks each "/"-separated segment. "a/../b" fails at its second segment, while "a..b" and
  // "..x" pass because neither segment is exactly "..".
  for (std::string_view rest = entry.name; !rest.empty();) {
    const std::size_t slash = rest.find('/');
    if (rest.substr(0, slash) == "..") {
      return fmt::format("entry {} climbs out of the archive with \"..\"",
                         quoted);
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  // Tar types '0' and '\0' are regular files, '7' is contiguous and '5' is a directory. Every
  // other type is refused.
  switch (entry.typeflag) {
    case '0':
    case '\0':
    case '7':
    case '5': return {};
    case '1': return fmt::format("entry {} is a hard link", quoted);
    case '2': return fmt::format("entry {} is a symbolic link", quoted);
    default:
      return fmt::format(
          "entry {} is neither a file nor a directory (tar type {})", quoted,
          quoteText(std::string_view(&entry.typeflag, 1)));
  }
}

// The file each listed component must have a checksum for: the database
// at least one file below database/, the task-manager database its dump.
Error checkComponentsCovered(const BackupMetadata& metadata) {
  if (metadata.checksums.empty()) {
    return errorf("{} lists no checksums", kBackupMetadataFile);
  }
  for (const std::string& component : metadata.components) {
    if (component == "database") {
      // Keys sharing a prefix sort together, just after the prefix itself. So the first key not
      // less than "database/" begins with it whenever any key does; with keys {"a", "database/x"}
      // it finds "database/x".
      auto first = metadata.checksums.lower_bound("database/");
      if (first == metadata.checksums.end() ||
          !first->first.starts_with("database/")) {
        return errorf(
            "component database has no file under database/ in the "
            "checksums");
      }
    } else if (component == "task-manager-db") {
      if (!metadata.checksums.contains("prefect.dump")) {
        return errorf(
            "component task-manager-db has no checksum for prefect.dump");
      }
    }
  }
  return Error();
}

}  // namespace

Expected<std::vector<StoredBackup>> listStoredBackups(const std::string& dir) {
  std::unique_ptr<DIR, DirClose> handle(
      ::opendir(dir.empty() ? "." : dir.c_str()));
  if (!handle) {
    // A missing directory means no backups, not an error.
    if (errno == ENOENT) return std::vector<StoredBackup>();
    return wrapError(fileError("open", dir, errno),
                     "failed to list backups in " + dir);
  }
  std::vector<StoredBackup> backups;
  // errno is cleared before each readdir, including on every skip path, because RE2 or lstat may
  // leave it set. A nonzero errno after the loop then can only come from readdir.
  errno = 0;
  while (const dirent* entry = ::readdir(handle.get())) {
    StoredBackup backup;
    backup.name = entry->d_name;
    std::string encrypted;
    if (!RE2::FullMatch(backup.name, backupArchiveNamePattern(),
                        &backup.timestamp, &encrypted)) {
      errno = 0;
      continue;
    }
    // The archive counts as encrypted when the pattern's second capture matched anything.
    backup.encrypted = !encrypted.empty();
    backup.path = joinPath(dir, backup.name);
    struct stat info {};
    // lstat means a symbolic link with an archive-like name is skipped rather than followed.
    if (::lstat(backup.path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
      errno = 0;
      continue;
    }
    backup.sizeBytes = info.st_size;
    backup.modified = std::chrono::system_clock::time_point(
        std::chrono::seconds(info.st_mtim.tv_sec));
    backups.push_back(std::move(backup));
    errno = 0;
  }
  if (errno != 0) {
    return wrapError(fileError("readdir", dir, errno),
                     "failed to list backups in " + dir);
  }
  std::sort(backups.begin(), backups.end(),
            [](const StoredBackup& a, const StoredBackup& b) {
              // Sorted by descending timestamp, with the name breaking ties, so the order is fixed
              // even when timestamps are equal.
              if (a.timestamp != b.timestamp) return a.timestamp > b.timestamp;
              return a.name > b.name;
            });
  return backups;
}

namespace {

// Checks what `walk` hands its visitor against the checksums; `path` names
// the archive in messages.
Expected<VerifiedBackup> verifyWalk(
    const std::string& path,
    const std::function<Error(const ArchiveVisitor&)>& walk);

}  // namespace

Expected<VerifiedBackup> verifyBackupArchive(const std::string& path) {
  // Encrypted archives are refused before any reading, with the command that can check them.
  if (path.ends_with(".enc")) {
    return errorf(
        "{} is encrypted: it can be checked only with its private key "
        "(backup verify {} --key PRIVATE_KEY_FILE)",
        path, path);
  }
  return verifyWalk(path, [&path](const ArchiveVisitor& visit) {
    return readTarball(path, visit);
  });
}

Expected<VerifiedBackup> verifyBackupArchiveStream(Reader& compressed,
                                                   const std::string& name) {
  return verifyWalk(name, [&](const ArchiveVisitor& visit) {
    return readTarball(compressed, name, visit);
  });
}

namespace {

Expected<VerifiedBackup> verifyWalk(
    const std::string& path,
    const std::function<Error(const ArchiveVisitor&)>& walk) {
  std::optional<BackupMetadata> metadata;
  std::map<std::string, std::string> found;  // backup-relative path -> digest
  const std::string metadataEntry =
      std::string(kBackupPrefix) + kBackupMetadataFile;
  // Any error this visitor returns becomes `walked` and is reported as a failure to verify the
  // archive.
  Error walked = walk([&](const ArchiveEntry& entry, Reader& content) -> Error {
    if (std::string why = refusedEntry(entry); !why.empty()) {
      return makeError(why);
    }
    // Allowed directories and other non-regular entries pass without a hash.
    if (!entry.regularFile) return Error();
    if (entry.name == metadataEntry) {
      Expected<std::string> text = readSmall(content);
      if (!text) return text.error();
      Expected<BackupMetadata> decoded = decodeBackupMetadata(*text);
      if (!decoded) return decoded.error();
      metadata = std::move(*decoded);
      return Error();
    }
    if (!entry.name.starts_with(kBackupPrefix)) {
      // The drain's own error is dropped so that the stray file stays the reported cause.
      consumeError(drain(content));  // the stray file is the failure
      return errorf("unexpected file {} outside backup/", entry.name);
    }
    Expected<std::string> digest = sha256Hex(content);
    if (!digest) return digest.error();
    // Keys drop the "backup/" prefix, so "backup/database/x" is stored as "database/x" to match
    // the checksum keys. The metadata entry returned earlier and is never hashed.
    found[entry.name.substr(kBackupPrefix.size())] = *digest;
    return Error();
  });
  if (walked) return wrapError(walked, "failed to verify " + path);
  if (!metadata) {
    return errorf("failed to verify {}: {} is missing", path, metadataEntry);
  }
  if (Error err = checkComponentsCovered(*metadata)) {
    return wrapError(err, "failed to verify " + path);
  }
  for (const auto& [file, digest] : metadata->checksums) {
    auto it = found.find(file);
    if (it == found.end()) {
      return errorf("failed to verify {}: {} is missing from the archive", path,
                    file);
    }
    if (it->second != digest) {
      return errorf(
          "failed to verify {}: {} does not match its checksum (expected {}, "
          "found {})",
          path, file, digest, it->second);
    }
  }
  for (const auto& [file, digest] : found) {
    if (!metadata->checksums.contains(file)) {
      return errorf("failed to verify {}: {} is not covered by the checksums",
                    path, file);
    }
  }
  // The count covers the hashed files only, not the metadata entry.
  return VerifiedBackup{metadata->backupID, found.size()};
}

}  // namespace

}  // namespace korvalen
