#include "collect/bundle_redaction.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/errno_error.h"
#include "core/json_text.h"
#include "core/log.h"
#include "core/path_join.h"
#include "core/unique_fd.h"
#include "core/write_file.h"
#include "mask/text_redaction.h"

namespace korvalen {
namespace {

constexpr std::size_t kRedactionReadBytes = 256 * 1024;
// As much as git and grep look at to call a file binary.
constexpr std::size_t kBinarySniffBytes = 8 * 1024;
constexpr mode_t kRedactionReportMode = 0644;

// Compressed files hold no NUL byte at a fixed place, yet are no text.
constexpr std::array<std::string_view, 6> kCompressedSignatures = {
    std::string_view("\x1f\x8b", 2),  // gzip
    std::string_view("BZh", 3),       // bzip2
    std::string_view("\xfd"
                     "7zXZ\x00",
                     6),                      // xz
    std::string_view("\x28\xb5\x2f\xfd", 4),  // zstd
    std::string_view("PK\x03\x04", 4),        // zip
    std::string_view("\x89PNG", 4),           // png
};

bool looksBinary(std::string_view start) {
  if (start.substr(0, kBinarySniffBytes).find('\0') != std::string_view::npos) {
    return true;
  }
  return std::any_of(kCompressedSignatures.begin(), kCompressedSignatures.end(),
                     [start](std::string_view signature) {
                       return start.starts_with(signature);
                     });
}

enum class FileOutcome { Unchanged, Redacted, Binary };

struct FileRedaction {
  FileOutcome outcome = FileOutcome::Unchanged;
  RedactionCounts counts;
};

Expected<std::size_t> readSome(int fd, const std::string& path, char* buffer,
                               std::size_t size) {
  for (;;) {
    const ssize_t got = ::read(fd, buffer, size);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return fileError("read", path, errno);
  }
}

// Fills `buffer` as far as the file allows: a short read is not yet the
// end of a file, and the binary test wants its first 8 KiB whole.
Expected<std::size_t> readFull(int fd, const std::string& path, char* buffer,
                               std::size_t size) {
  std::size_t filled = 0;
  while (filled < size) {
    Expected<std::size_t> got =
        readSome(fd, path, buffer + filled, size - filled);
    if (!got) return got.error();
    if (*got == 0) break;
    filled += *got;
  }
  return filled;
}

// A new owner-only file beside `path` for its redacted text.
Expected<std::pair<UniqueFd, std::string>> createRedactedCopy(
    const std::string& path) {
  const std::filesystem::path original(path);
  std::string name = (original.parent_path() / ".redacting-XXXXXX").string();
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return fileError("mkstemp", name, errno);
  return std::pair<UniqueFd, std::string>(UniqueFd(fd), std::move(name));
}

// The rewritten file keeps what the archive records of the original:
// owner, permission bits and modification time.
Error takeOverAttributes(int fd, const std::string& path,
                         const struct stat& original) {
  if ((original.st_uid != ::geteuid() || original.st_gid != ::getegid()) &&
      ::fchown(fd, original.st_uid, original.st_gid) != 0) {
    return fileError("chown", path, errno);
  }
  if (::fchmod(fd, original.st_mode & 07777) != 0) {
    return fileError("chmod", path, errno);
  }
  const struct timespec times[2] = {original.st_atim, original.st_mtim};
  if (::futimens(fd, times) != 0) return fileError("utimens", path, errno);
  return Error();
}

// Redacts the rest of the file after `start` into the copy; the counts.
Expected<RedactionCounts> redactInto(int source, const std::string& path,
                                     std::string_view start, int target,
                                     const std::string& targetPath,
                                     char* buffer) {
  TextRedactor redactor([target, &targetPath](std::string_view piece) {
    return writeAll(target, targetPath, piece);
  });
  if (Error err = redactor.write(start)) return err;
  for (;;) {
    Expected<std::size_t> got =
        readSome(source, path, buffer, kRedactionReadBytes);
    if (!got) return got.error();
    if (*got == 0) break;
    if (Error err = redactor.write(std::string_view(buffer, *got))) return err;
  }
  if (Error err = redactor.finish()) return err;
  return redactor.counts();
}

Expected<FileRedaction> redactFile(const std::string& path) {
  UniqueFd source(
      ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!source.valid()) return fileError("open", path, errno);
  struct stat original {};
  if (::fstat(source.get(), &original) != 0) {
    return fileError("stat", path, errno);
  }
  FileRedaction result;
  if (!S_ISREG(original.st_mode)) {
    result.outcome = FileOutcome::Binary;
    return result;
  }
  auto buffer = std::make_unique<char[]>(kRedactionReadBytes);
  Expected<std::size_t> first =
      readFull(source.get(), path, buffer.get(), kBinarySniffBytes);
  if (!first) return first.error();
  const std::string start(buffer.get(), *first);
  if (looksBinary(start)) {
    result.outcome = FileOutcome::Binary;
    return result;
  }
  Expected<std::pair<UniqueFd, std::string>> copy = createRedactedCopy(path);
  if (!copy) return copy.error();
  auto& [target, targetPath] = *copy;
  Expected<RedactionCounts> counts = redactInto(
      source.get(), path, start, target.get(), targetPath, buffer.get());
  Error err = counts ? Error() : counts.error();
  // Nothing masked: the copy is the same text, and the original stays.
  const bool replace = !err && counts->total() > 0;
  if (replace) err = takeOverAttributes(target.get(), targetPath, original);
  if (Error closed = target.close(); closed && !err) err = closed;
  if (!err && replace && ::rename(targetPath.c_str(), path.c_str()) != 0) {
    err = fileError("rename", targetPath, errno);
  }
  if (err || !replace) ::unlink(targetPath.c_str());
  if (err) return err;
  result.outcome = replace ? FileOutcome::Redacted : FileOutcome::Unchanged;
  result.counts = *counts;
  return result;
}

// Every regular file below the tree, relative to it, in byte order. Links
// are listed as nothing: the walk neither follows nor opens them.
Expected<std::vector<std::string>> regularFilesBelow(const std::string& dir) {
  namespace fs = std::filesystem;
  std::vector<std::string> files;
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, fs::directory_options::none, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::file_status status = it->symlink_status(ec);
    if (ec) break;
    if (fs::is_regular_file(status)) {
      files.push_back(it->path().lexically_relative(dir).generic_string());
    }
  }
  if (ec) {
    return errorf("failed to list files below {}: {}", dir, ec.message());
  }
  std::sort(files.begin(), files.end());
  return files;
}

struct RedactionReport {
  std::size_t scanned = 0;
  nlohmann::ordered_json files = nlohmann::ordered_json::object();
  nlohmann::ordered_json binary = nlohmann::ordered_json::array();
  nlohmann::ordered_json removed = nlohmann::ordered_json::array();
  RedactionCounts totals;
};

nlohmann::ordered_json countsJson(const RedactionCounts& counts) {
  nlohmann::ordered_json rules = nlohmann::ordered_json::object();
  for (std::size_t i = 0; i < kRedactionRuleCount; ++i) {
    const auto rule = static_cast<RedactionRule>(i);
    if (counts[rule] > 0) {
      rules[std::string(redactionRuleName(rule))] = counts[rule];
    }
  }
  return rules;
}

Error writeRedactionReport(const std::string& bundleDir,
                           const RedactionReport& report) {
  nlohmann::ordered_json document = nlohmann::ordered_json::object();
  document["files_scanned"] = report.scanned;
  document["values_masked"] = countsJson(report.totals);
  document["files"] = report.files;
  document["binary_files"] = report.binary;
  document["removed_files"] = report.removed;
  Expected<std::string> text = encodeIndentedJson(document);
  if (!text)
    return wrapError(text.error(), "failed to encode redaction report");
  const std::string path = joinPath(bundleDir, kRedactionReportName);
  if (Error err = writeWholeFile(path, *text, kRedactionReportMode)) {
    return wrapf(err, "failed to write redaction report {}", path);
  }
  return Error();
}

// A file that could not be redacted must not be packed as it is.
Error dropUnredactable(const std::string& path, const std::string& relative,
                       const Error& failure, RedactionReport& report) {
  log::warn(fmt::format("Failed to redact {}, removed from the bundle: {}",
                        relative, failure.message()));
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return wrapf(fileError("unlink", path, errno),
                 "failed to remove unredacted file {}", relative);
  }
  report.removed.push_back({{"path", relative}, {"reason", failure.message()}});
  return Error();
}

}  // namespace

Error redactBundleTree(const Context& ctx, const std::string& bundleDir) {
  Expected<std::vector<std::string>> files = regularFilesBelow(bundleDir);
  if (!files) return files.error();
  RedactionReport report;
  for (const std::string& relative : *files) {
    if (ctx.done()) return ctx.err();
    const std::string path = joinPath(bundleDir, relative);
    ++report.scanned;
    Expected<FileRedaction> redacted = redactFile(path);
    if (!redacted) {
      if (Error err =
              dropUnredactable(path, relative, redacted.error(), report)) {
        return err;
      }
      continue;
    }
    if (redacted->outcome == FileOutcome::Binary) {
      report.binary.push_back(relative);
      continue;
    }
    if (redacted->outcome != FileOutcome::Redacted) continue;
    report.files[relative] = countsJson(redacted->counts);
    for (std::size_t i = 0; i < kRedactionRuleCount; ++i) {
      report.totals.byRule[i] += redacted->counts.byRule[i];
    }
  }
  if (Error err = writeRedactionReport(bundleDir, report)) return err;
  log::debug(
      "Redacted secrets in the bundle's text files",
      {{"files_scanned", static_cast<std::int64_t>(report.scanned)},
       {"files_redacted", static_cast<std::int64_t>(report.files.size())},
       {"values_masked", static_cast<std::int64_t>(report.totals.total())}});
  return Error();
}

}  // namespace korvalen
