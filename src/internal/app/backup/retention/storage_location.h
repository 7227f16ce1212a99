// A place where backups are kept, as retention sees it: it can list the
// backups there and delete one.
#pragma once

#include <string>
#include <vector>

#include "backup/retention/backup_names.h"
#include "core/context.h"
#include "core/error.h"

namespace korvalen {

class StorageLocation {
 public:
  virtual ~StorageLocation() = default;

  // The backups kept here, in no particular order; only backup archive
  // names.
  virtual Expected<std::vector<BackupRef>> list(const Context& ctx) = 0;
  // Removes one backup. A name that is not a backup archive name is
  // refused.
  virtual Error remove(const Context& ctx, const BackupRef& backup) = 0;
  // "local:<dir>" or "s3://<bucket>[/<prefix>]".
  virtual std::string name() const = 0;
};

}  // namespace korvalen
