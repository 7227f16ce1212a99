// What retention needs of an S3 bucket; the S3 client implements it.
#pragma once

#include <string>
#include <vector>

#include "backup/retention/backup_names.h"
#include "core/context.h"
#include "core/error.h"

namespace korvalen {

class S3Backend {
 public:
  virtual ~S3Backend() = default;

  // The backup archive names directly under the prefix.
  virtual Expected<std::vector<BackupRef>> list(const Context& ctx) = 0;
  // Removes the object `key`.
  virtual Error remove(const Context& ctx, const std::string& key) = 0;
  // The object key of a file name: "<prefix>/<name>", or the name alone
  // without a prefix.
  virtual std::string buildS3Key(const std::string& name) const = 0;
  // "s3://<bucket>" plus "/<prefix>" when a prefix is set.
  virtual std::string locationName() const = 0;
};

}  // namespace korvalen
