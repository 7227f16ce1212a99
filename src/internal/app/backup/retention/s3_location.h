// The backups under an S3 bucket's prefix, as a retention location.
#pragma once

#include <string>
#include <vector>

#include "backup/retention/s3_backend.h"
#include "backup/retention/storage_location.h"

namespace korvalen {

class S3Location : public StorageLocation {
 public:
  // `client` must outlive the location.
  explicit S3Location(S3Backend& client) : client_(client) {}

  // The client's listing: backup archive names directly under the prefix.
  Expected<std::vector<BackupRef>> list(const Context& ctx) override;

  // Deletes the object of a backup archive name; any other name is
  // refused with "refusing to delete "<name>" from <location>: not a
  // backup archive name".
  Error remove(const Context& ctx, const BackupRef& backup) override;

  // "s3://<bucket>[/<prefix>]".
  std::string name() const override { return client_.locationName(); }

 private:
  S3Backend& client_;
};

}  // namespace korvalen
