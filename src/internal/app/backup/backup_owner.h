// Who is making a backup: written into the backup directory's lock file and
// the database container's marker, so that a second backup can name the
// run it waits for.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvalen {

struct BackupOwner {
  std::string host;
  long pid = 0;
  std::string startedAt;  // RFC 3339, UTC

  // This process, now.
  static BackupOwner current();

  // One line: "host=<host> pid=<pid> started=<time>".
  std::string text() const;

  // The line back; nothing when it is not one of ours.
  static std::optional<BackupOwner> parse(std::string_view raw);
};

// How an owner text read back is shown in a message: "host "h", pid 12,
// started "2026-..."", or the raw text quoted when it does not parse (it
// may come from a container: outside input).
std::string describeBackupOwner(std::string_view text);

}  // namespace korvalen
