/*
 * Writes the process running a backup as one "host=... pid=... started=..." line and parses such a
 * line back. parse reads the three fields strictly in that order, each through takeField, and
 * accepts only a positive whole pid. describeBackupOwner falls back to the quoted raw text when
 * parsing fails.
 */
#include "backup/backup_owner.h"

#include <fmt/format.h>
#include <limits.h>
#include <unistd.h>

#include <charconv>
#include <chrono>

#include "core/quoted_text.h"
#include "core/text_trim.h"
#include "core/time_text.h"

namespace korvalen {
namespace {

// The value after "<key>=" up to the next space (the last field to the
// end), when the field is at `text`'s start.
std::optional<std::string_view> takeField(std::string_view& text,
                                          std::string_view key, bool last) {
  // The key must be followed directly by '=': "hostname=x" does not match "host".
  if (!text.starts_with(key) || text.substr(key.size()).empty() ||
      text[key.size()] != '=') {
    return std::nullopt;
  }
  text.remove_prefix(key.size() + 1);
  // Only the last field may contain spaces; an earlier field with no following space fails, so
  // "host=a pid=1" has no separator after the pid and is refused.
  const std::size_t end = last ? text.size() : text.find(' ');
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view value = text.substr(0, end);
  text.remove_prefix(last ? end : end + 1);
  return value;
}

}  // namespace

BackupOwner BackupOwner::current() {
  BackupOwner owner;
  char host[HOST_NAME_MAX + 1] = {};
  // One byte is held back from gethostname, so the zeroed buffer stays null-terminated even when
  // the name is cut off.
  if (::gethostname(host, sizeof host - 1) == 0) owner.host = host;
  if (owner.host.empty()) owner.host = "unknown";
  owner.pid = static_cast<long>(::getpid());
  owner.startedAt = rfc3339UtcSeconds(std::chrono::system_clock::now());
  return owner;
}

std::string BackupOwner::text() const {
  return fmt::format("host={} pid={} started={}", host, pid, startedAt);
}

std::optional<BackupOwner> BackupOwner::parse(std::string_view raw) {
  const std::string trimmed = trimSpace(raw);
  std::string_view text = trimmed;
  BackupOwner owner;
  std::optional<std::string_view> host = takeField(text, "host", false);
  std::optional<std::string_view> pid = takeField(text, "pid", false);
  std::optional<std::string_view> started = takeField(text, "started", true);
  if (!host || !pid || !started || host->empty() || started->empty()) {
    return std::nullopt;
  }
  auto [end, failure] =
      std::from_chars(pid->data(), pid->data() + pid->size(), owner.pid);
  // from_chars must consume the whole field: "12x" and an empty pid both fail, and zero or
  // negative pids are refused.
  if (failure != std::errc() || end != pid->data() + pid->size() ||
      owner.pid <= 0) {
    return std::nullopt;
  }
  owner.host = std::string(*host);
  owner.startedAt = std::string(*started);
  return owner;
}

std::string describeBackupOwner(std::string_view text) {
  std::optional<BackupOwner> owner = BackupOwner::parse(text);
  if (!owner) return "owner " + quoteText(trimSpace(text));
  return fmt::format("host {}, pid {}, started {}", quoteText(owner->host),
                     owner->pid, quoteText(owner->startedAt));
}

}  // namespace korvalen
