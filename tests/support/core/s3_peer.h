// The tests' S3 server (tests/support/s3_peer.py: s3rver behind a front
// that checks every request's signature) and an independent client for it
// (tests/support/s3_tool.py, boto3). One server per test process, started
// at first use; tests keep apart by using key prefixes of their own.
// Test code only.
#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "support/run_process.h"
#include "support/script_server.h"

namespace korvalen::testing {

class S3Peer {
 public:
  // The process's server; throws when it cannot be started (s3rver is
  // installed by scripts/s3rver.sh on first use).
  static S3Peer& shared();

  // "http://127.0.0.1:<port>" of the checking front.
  std::string endpoint() const;
  static constexpr const char* kBucket = "korvalen-test";
  // A second bucket, for tests that need its top level to themselves.
  static constexpr const char* kTopLevelBucket = "korvalen-top";
  static constexpr const char* kAccessKey = "S3RVER";
  static constexpr const char* kSecretKey = "S3RVER";

  // Runs s3_tool.py with `args` after the endpoint and bucket options.
  ProcessResult tool(const std::vector<std::string>& args,
                     const std::string& bucket = kBucket) const;
  // The object's bytes as boto3 reads them; throws when it cannot.
  std::string objectBytes(const std::string& key) const;
  // Every key under `prefix`, as boto3 lists them.
  std::vector<std::string> keys(const std::string& prefix) const;
  // "KEY UPLOAD_ID" of each multipart upload left open.
  std::vector<std::string> openUploads() const;

  // Every request the front saw so far: {"method", "path", "query",
  // "content_md5", "body_bytes", "status"}.
  std::vector<nlohmann::json> requests() const;

  ~S3Peer();
  S3Peer(const S3Peer&) = delete;
  S3Peer& operator=(const S3Peer&) = delete;

 private:
  S3Peer();

  std::string state_;
  std::unique_ptr<ScriptServer> server_;
};

}  // namespace korvalen::testing
