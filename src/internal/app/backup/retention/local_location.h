// The backups in a local directory, as a retention location.
#pragma once

#include <string>
#include <vector>

#include "backup/retention/storage_location.h"

namespace korvalen {

class LocalLocation : public StorageLocation {
 public:
  explicit LocalLocation(std::string dir) : dir_(std::move(dir)) {}

  // The regular files of the directory whose names are backup archive
  // names. A symbolic link or a directory with such a name is not a
  // backup and is left out; links are never followed. Failure: "failed to
  // list backups in <dir>: ...".
  Expected<std::vector<BackupRef>> list(const Context& ctx) override;

  // Removes <dir>/<name> when it is a backup archive name (else "refusing
  // to delete "<name>" from <dir>: not a backup archive name") and a
  // regular file or nothing at all: a file already gone counts as removed.
  // Failure: "failed to delete backup <path>: ...".
  Error remove(const Context& ctx, const BackupRef& backup) override;

  // "local:<dir>".
  std::string name() const override { return "local:" + dir_; }

 private:
  std::string dir_;
};

}  // namespace korvalen
