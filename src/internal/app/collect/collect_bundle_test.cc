/*
 * Checks that with neither docker nor kubectl installed, collectBundle fails with the environment
 * message before it creates the output directory.
 */
#include "collect/collect_bundle.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/scripted_ops.h"

namespace korvalen {
namespace collect_bundle_test {

using testing::notInstalled;

TEST(CollectBundleTest, NeedsAnEnvironmentBeforeAnyDirectory) {
  testing::ScriptedOps s = testing::makeScriptedOps();
  s.runner->on({"docker", "--version"}, notInstalled("docker"));
  s.runner->on({"kubectl", "version", "--client"}, notInstalled("kubectl"));
  CollectOptions options;
  options.outputDir = "/nonexistent-korvalen-test/out";
  options.logLines = 10;
  Error err = collectBundle(*s.ops, options, [](CollectContext&) {
    return makeError("no backup in this test");
  });
  // rfind from position 0 returns 0 only when the message starts with this text, so it is a prefix
  // check.
  EXPECT_EQ(err.message().rfind("bundle collection requires a usable Korvalen "
                                "environment: no Korvalen environment detected",
                                0),
            0u)
      << err.message();
  // The top of the output path must not exist, so no directory was created at any level.
  EXPECT_FALSE(std::filesystem::exists("/nonexistent-korvalen-test"));
}

}  // namespace collect_bundle_test
}  // namespace korvalen
