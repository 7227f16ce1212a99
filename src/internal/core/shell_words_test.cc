#include "core/shell_words.h"

#include <gtest/gtest.h>

namespace korvalen {
namespace shell_words_test {

TEST(ShellCommandLine, QuotesOnlyWordsTheShellWouldReadOtherwise) {
  EXPECT_EQ(shellCommandLine({"docker", "compose", "-p", "kv", "start", "cache",
                              "task-worker"}),
            "docker compose -p kv start cache task-worker");
  EXPECT_EQ(
      shellCommandLine({"kubectl", "scale", "deployment/x", "--replicas=2"}),
      "kubectl scale deployment/x --replicas=2");
  EXPECT_EQ(shellCommandLine({"a b", "$(rm -rf /)", "it's", ""}),
            "'a b' '$(rm -rf /)' 'it'\\''s' ''");
}

}  // namespace shell_words_test
}  // namespace korvalen
