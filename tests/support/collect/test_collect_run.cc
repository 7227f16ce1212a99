/*
 * Assembles a CollectContext for collector tests. Each constructor creates the facade with the
 * standard backends and picks a backend: an owned refusing one, the caller's, or the one the
 * facade selects. It then calls start, which creates the bundle directory inside a temporary
 * directory and a fresh manifest before it emplaces the context. The remaining helpers read back
 * what a collector wrote under that directory.
 */
#include "support/test_collect_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "core/make_directories.h"
#include "support/refusing_backend.h"
#include "support/test_ops.h"

namespace korvalen::testing {

TestCollectRun::TestCollectRun(CollectOptions options)
    : ops_(makeTestOps()),
      ownBackend_(std::make_unique<RefusingBackend>("kubernetes")) {
  start(*ownBackend_, std::move(options));
}

TestCollectRun::TestCollectRun(EnvironmentBackend& backend,
                               CollectOptions options)
    : ops_(makeTestOps()) {
  start(backend, std::move(options));
}

TestCollectRun::TestCollectRun(SelectBackend, CollectOptions options)
    : ops_(makeTestOps()) {
  // On failure cc_ stays empty, so ready() returns false and cc() must not be called.
  Expected<EnvironmentBackend*> backend = ops_->ensureBackend();
  if (!backend) {
    ADD_FAILURE() << backend.error().message();
    return;
  }
  start(**backend, std::move(options));
}

TestCollectRun::~TestCollectRun() = default;

void TestCollectRun::start(EnvironmentBackend& backend,
                           CollectOptions options) {
  bundleDir_ = dir_.join("bundle");
  // A failed directory creation only marks the test failed; start still builds the context.
  EXPECT_TRUE(makeDirectories(bundleDir_, 0755).ok());
  manifest_ =
      newBundleManifest("20250314_093005", backend.name(), options.logLines);
  // ctx_, ops_, bundleDir_ and manifest_ are declared before cc_, so they are destroyed after the
  // context that was built from them.
  cc_.emplace(CollectContext{ctx_, *ops_, backend, std::move(options),
                             bundleDir_, manifest_, ""});
}

std::string TestCollectRun::path(const std::string& relative) const {
  return bundleDir_ + "/" + relative;
}

std::optional<std::string> TestCollectRun::read(
    const std::string& relative) const {
  std::ifstream in(path(relative), std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> TestCollectRun::files() const {
  std::vector<std::string> found;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(bundleDir_)) {
    if (entry.is_regular_file()) {
      found.push_back(
          std::filesystem::relative(entry.path(), bundleDir_).string());
    }
  }
  // Directory iteration order is unspecified, so sorting makes the list comparable in assertions.
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace korvalen::testing
