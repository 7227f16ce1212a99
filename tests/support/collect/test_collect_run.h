// A collection context as the bundle runner hands it to a collector: the
// run's context, a facade, a backend, the options, a fresh bundle tree and
// a manifest. Tests of collectors build it with this one class.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "collect/bundle_manifest.h"
#include "collect/collect_context.h"
#include "collect/collect_options.h"
#include "core/context.h"
#include "env/korvalen_ops.h"
#include "support/test_files.h"

namespace korvalen::testing {

class TestCollectRun {
 public:
  // Over a backend named "kubernetes" that refuses every operation on the
  // deployment, for collectors whose work a test hands to a replaceable
  // runner.
  explicit TestCollectRun(CollectOptions options = {});
  // Over `backend`, which outlives the run.
  explicit TestCollectRun(EnvironmentBackend& backend,
                          CollectOptions options = {});

  // Over the backend the facade selects (a simulated deployment). A failed
  // selection fails the test and leaves ready() false.
  struct SelectBackend {};
  explicit TestCollectRun(SelectBackend, CollectOptions options = {});

  TestCollectRun(const TestCollectRun&) = delete;
  TestCollectRun& operator=(const TestCollectRun&) = delete;
  ~TestCollectRun();

  bool ready() const { return cc_.has_value(); }
  // Cancels the run's context, as a stop signal does to a real run.
  void interrupt() { scope_.cancel(); }
  CollectContext& cc() { return *cc_; }
  KorvalenOps& ops() { return *ops_; }
  BundleManifest& manifest() { return manifest_; }

  // The bundle tree (created) and a path below it.
  const std::string& bundleDir() const { return bundleDir_; }
  std::string path(const std::string& relative) const;
  // A file's content below the bundle tree, or nullopt when there is none.
  std::optional<std::string> read(const std::string& relative) const;
  // Every regular file below the bundle tree, relative, sorted.
  std::vector<std::string> files() const;

 private:
  void start(EnvironmentBackend& backend, CollectOptions options);

  ContextAndCancel scope_ = withCancel(Context::background());
  Context ctx_ = scope_.context;
  std::unique_ptr<KorvalenOps> ops_;
  std::unique_ptr<EnvironmentBackend> ownBackend_;
  TempDir dir_;
  std::string bundleDir_;
  BundleManifest manifest_;
  std::optional<CollectContext> cc_;
};

}  // namespace korvalen::testing
