// An S3 bucket in memory behind the interface retention uses, with
// failures a test can ask for. Test code only.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "backup/retention/s3_backend.h"
#include "core/error.h"

namespace korvalen::testing {

class FakeS3Backend : public S3Backend {
 public:
  FakeS3Backend(std::string bucket, std::string prefix)
      : bucket_(std::move(bucket)), prefix_(std::move(prefix)) {}

  // The object keys in the bucket.
  std::set<std::string> objects;
  // When not empty, list() fails with this text.
  std::string listFailure;
  // remove() of these keys fails ("AccessDenied").
  std::set<std::string> refusedKeys;
  // Every key remove() was called with, in order.
  std::vector<std::string> removeCalls;
  // Called at the start of every remove(), e.g. to stop the run there.
  std::function<void()> onRemove;

  // As the real client: the backup archive names directly under the
  // prefix.
  Expected<std::vector<BackupRef>> list(const Context&) override {
    if (!listFailure.empty()) return makeError(listFailure);
    std::vector<BackupRef> refs;
    const std::string start = prefix_.empty() ? "" : prefix_ + "/";
    for (const std::string& key : objects) {
      if (!key.starts_with(start)) continue;
      const std::string name = key.substr(start.size());
      if (isBackupArchiveName(name)) refs.push_back(BackupRef{name});
    }
    return refs;
  }

  // As S3: removing a key that is not there succeeds.
  Error remove(const Context&, const std::string& key) override {
    removeCalls.push_back(key);
    if (onRemove) onRemove();
    if (refusedKeys.contains(key)) {
      return makeError("delete " + key + ": AccessDenied: Access Denied");
    }
    objects.erase(key);
    return Error();
  }

  std::string buildS3Key(const std::string& name) const override {
    return prefix_.empty() ? name : prefix_ + "/" + name;
  }

  std::string locationName() const override {
    return "s3://" + bucket_ + (prefix_.empty() ? "" : "/" + prefix_);
  }

 private:
  std::string bucket_;
  std::string prefix_;
};

// A client that forwards to `backend`, for code that takes a client of
// its own and drops it when done, while the test reads the bucket after.
inline std::unique_ptr<S3Backend> borrowS3Backend(S3Backend& backend) {
  class Borrowed : public S3Backend {
   public:
    explicit Borrowed(S3Backend& backend) : backend_(backend) {}
    Expected<std::vector<BackupRef>> list(const Context& ctx) override {
      return backend_.list(ctx);
    }
    Error remove(const Context& ctx, const std::string& key) override {
      return backend_.remove(ctx, key);
    }
    std::string buildS3Key(const std::string& name) const override {
      return backend_.buildS3Key(name);
    }
    std::string locationName() const override {
      return backend_.locationName();
    }

   private:
    S3Backend& backend_;
  };
  return std::make_unique<Borrowed>(backend);
}

}  // namespace korvalen::testing
