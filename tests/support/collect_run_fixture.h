// One collector's surroundings against the simulated deployment: the
// facade, its Docker backend, a manifest and a bundle directory, as the
// bundle runner would hand them over.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "collect/bundle_manifest.h"
#include "collect/collect_context.h"
#include "core/context.h"
#include "env/korvalen_ops.h"
#include "support/run_process.h"

namespace korvalen::testing {

class CollectRun {
 public:
  CollectRun()
      : ops_(std::make_unique<KorvalenOps>(
            Configuration{}, [](const std::string&) { return std::string(); })),
        ctx_(Context::background()) {
    Expected<EnvironmentBackend*> backend = ops_->ensureBackend();
    if (!backend) {
      ADD_FAILURE() << backend.error().message();
      return;
    }
    context_.emplace(CollectContext{ctx_, *ops_, **backend, CollectOptions{},
                                    bundle_.path(), manifest_, ""});
  }

  CollectContext& cc() { return *context_; }
  bool ready() const { return context_.has_value(); }
  BundleManifest& manifest() { return manifest_; }
  const std::string& bundleDir() const { return bundle_.path(); }

  std::string path(const std::string& relative) const {
    return bundle_.path() + "/" + relative;
  }

  // The file's content, or nullopt when there is none.
  std::optional<std::string> read(const std::string& relative) const {
    std::ifstream in(path(relative), std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Every regular file below the bundle directory, relative, sorted.
  std::vector<std::string> files() const {
    std::vector<std::string> found;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(bundle_.path())) {
      if (entry.is_regular_file()) {
        found.push_back(
            std::filesystem::relative(entry.path(), bundle_.path()).string());
      }
    }
    std::sort(found.begin(), found.end());
    return found;
  }

 private:
  std::unique_ptr<KorvalenOps> ops_;
  Context ctx_;
  TempDir bundle_;
  BundleManifest manifest_;
  std::optional<CollectContext> context_;
};

// Points TMPDIR at a fresh directory while alive, so that a test can see
// the temporary files the code under test leaves.
class ScopedTempDirectory {
 public:
  ScopedTempDirectory() {
    if (const char* old = std::getenv("TMPDIR")) saved_ = old;
    ::setenv("TMPDIR", dir_.path().c_str(), 1);
  }
  ~ScopedTempDirectory() {
    if (saved_) {
      ::setenv("TMPDIR", saved_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  ScopedTempDirectory(const ScopedTempDirectory&) = delete;
  ScopedTempDirectory& operator=(const ScopedTempDirectory&) = delete;

  const std::string& path() const { return dir_.path(); }

  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

 private:
  TempDir dir_;
  std::optional<std::string> saved_;
};

}  // namespace korvalen::testing
