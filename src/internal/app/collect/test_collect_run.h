// A collection context over a backend that runs nothing, for tests of
// collectors whose work is handed to a replaceable runner. Test code only.
#pragma once

#include <string>

#include "cli/configuration.h"
#include "collect/bundle_manifest.h"
#include "collect/collect_context.h"
#include "collect/test_files.h"
#include "core/context.h"
#include "env/korvalen_ops.h"
#include "env/kubernetes_placeholder_backend.h"

namespace korvalen::testutil {

struct TestCollectRun {
  explicit TestCollectRun(Configuration config = {})
      : ops(std::move(config),
            [](const std::string&) { return std::string(); }),
        backend(ops.config(), ops.executor()) {}

  Context ctx = Context::background();
  KorvalenOps ops;
  // Named "kubernetes"; every operation refuses.
  KubernetesPlaceholderBackend backend;
  BundleManifest manifest =
      newBundleManifest("20250314_093005", "kubernetes", 100);
  TestTempDir bundle;
  CollectContext cc{ctx,           ops,      backend,      CollectOptions{},
                    bundle.path(), manifest, std::string()};
};

}  // namespace korvalen::testutil
