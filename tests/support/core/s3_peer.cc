/*
 * Runs the process's single S3 server and an independent client for it, each through a Python
 * script. The constructor creates a private state directory, gets s3rver's entry from
 * scripts/s3rver.sh, and starts s3_peer.py on both buckets with the fixed keys. tool runs
 * s3_tool.py against the front's address, and objectBytes, keys and openUploads check its exit
 * status and turn its output into results. requests reads requests.jsonl from the state directory,
 * and the destructor stops the server before removing that directory.
 */
#include "support/s3_peer.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace korvalen::testing {
namespace {

const std::string kSourceDir = KORVALEN_SOURCE_DIR;

std::string s3rverEntry() {
  ProcessRequest install;
  install.program = kSourceDir + "/scripts/s3rver.sh";
  // The install script's environment holds only these variables plus PATH. Its standard output,
  // with trailing line feeds stripped ("a\n\n" becomes "a"), is the entry; empty output counts as
  // a failure even with exit status 0.
  for (const char* name : {"HOME", "KORVALEN_TEST_CACHE", "npm_config_cache"}) {
    if (const char* value = std::getenv(name)) {
      install.environment[name] = value;
    }
  }
  ProcessResult result = runProcess(install);
  std::string entry = result.out;
  while (!entry.empty() && entry.back() == '\n') entry.pop_back();
  if (result.exitStatus != 0 || entry.empty()) {
    throw std::runtime_error("scripts/s3rver.sh failed: " + result.err);
  }
  return entry;
}

// Empty lines are dropped, so an empty listing gives an empty vector.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) result.push_back(line);
  }
  return result;
}

}  // namespace

// The function-local static is built on the first call. If the constructor throws, a later call
// tries again.
S3Peer& S3Peer::shared() {
  // Ends with the process: its destructor closes the server's input.
  static S3Peer peer;
  return peer;
}

S3Peer::S3Peer() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base && *base ? base : "/tmp") + "/korvalen_s3peer_XXXXXX";
  // mkdtemp replaces the XXXXXX in place, which is why a mutable buffer is passed. An unset or
  // empty TMPDIR falls back to /tmp.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed for " + pattern);
  }
  state_ = pattern;
  const std::string entry = s3rverEntry();
  // Its second line is s3rver's own port, for measurements only.
  server_ = std::make_unique<ScriptServer>(
      "s3_peer.py",
      std::vector<std::string>{"--state", state_, "--s3rver", entry, "--bucket",
                               kBucket, "--bucket", kTopLevelBucket,
                               "--access-key", kAccessKey, "--secret-key",
                               kSecretKey},
      /*announced=*/2);
}

S3Peer::~S3Peer() {
  // The server is stopped first so that it has ended before its state directory is removed. Errors
  // from the removal are ignored, so the destructor does not throw.
  server_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(state_, ignored);
}

std::string S3Peer::endpoint() const {
  return server_->base();
}

ProcessResult S3Peer::tool(const std::vector<std::string>& args,
                           const std::string& bucket) const {
  ProcessRequest request;
  request.program = "/usr/bin/python3";
  request.args = {"-B",           kSourceDir + "/tests/support/s3_tool.py",
                  "--endpoint",   endpoint(),
                  "--bucket",     bucket,
                  "--access-key", kAccessKey,
                  "--secret-key", kSecretKey};
  request.args.insert(request.args.end(), args.begin(), args.end());
  if (const char* home = std::getenv("HOME")) {
    request.environment["HOME"] = home;
  }
  return runProcess(request);
}

std::string S3Peer::objectBytes(const std::string& key) const {
  const std::string out = state_ + "/read-back";
  ProcessResult result = tool({"get", key, out});
  if (result.exitStatus != 0) {
    throw std::runtime_error("boto3 could not read " + key + ": " + result.err);
  }
  std::ifstream in(out, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)),
                    std::istreambuf_iterator<char>());
  std::filesystem::remove(out);
  return bytes;
}

std::vector<std::string> S3Peer::keys(const std::string& prefix) const {
  ProcessResult result = tool({"keys", prefix});
  if (result.exitStatus != 0) {
    throw std::runtime_error("boto3 could not list: " + result.err);
  }
  return lines(result.out);
}

std::vector<std::string> S3Peer::openUploads() const {
  ProcessResult result = tool({"uploads"});
  if (result.exitStatus != 0) {
    throw std::runtime_error("boto3 could not list uploads: " + result.err);
  }
  return lines(result.out);
}

std::vector<nlohmann::json> S3Peer::requests() const {
  std::vector<nlohmann::json> result;
  std::ifstream in(state_ + "/requests.jsonl");
  for (std::string line; std::getline(in, line);) {
    result.push_back(nlohmann::json::parse(line));
  }
  return result;
}

}  // namespace korvalen::testing
