/*
 * Adapts an S3Backend to StorageLocation. Listing is passed straight through. Deletion first
 * checks that the name is a backup archive name, then builds the object key under the prefix.
 */
#include "backup/retention/s3_location.h"

#include "core/quoted_text.h"

namespace korvalen {

Expected<std::vector<BackupRef>> S3Location::list(const Context& ctx) {
  return client_.list(ctx);
}

Error S3Location::remove(const Context& ctx, const BackupRef& backup) {
  if (!isBackupArchiveName(backup.name)) {
    return errorf("refusing to delete {} from {}: not a backup archive name",
                  quoteText(backup.name), name());
  }
  return client_.remove(ctx, client_.buildS3Key(backup.name));
}

}  // namespace korvalen
