/*
 * Tests pickComposeNetwork and commandErrorLine with fixed inputs and their expected results.
 */
#include "env/docker/compose_network.h"

#include <gtest/gtest.h>

#include "env/command_error_line.h"

namespace korvalen {
namespace compose_network_test {

TEST(PickComposeNetwork, PrefersTheDefaultNetworkElseTheSmallestName) {
  EXPECT_EQ(pickComposeNetwork("kv", {"kv_backend", "kv_default"}),
            "kv_default");
  // Without kv_default, the byte-smallest name wins whatever the input order.
  EXPECT_EQ(pickComposeNetwork("kv", {"x", "a"}), "a");
  EXPECT_EQ(pickComposeNetwork("kv", {}), "");
}

TEST(CommandErrorLine, LastLineMentioningErrorElseLastLine) {
  struct Case {
    const char* output;
    const char* line;
  };
  // Blank lines are dropped and kept lines trimmed, so "  two  " yields "two", and output with no
  // text yields an empty line.
  const Case cases[] = {
      {"Unable to find image\nError: pull access denied\nretrying\n",
       "Error: pull access denied"},
      {"first ERROR\nsecond error here\nlast\n", "second error here"},
      {"one\n  two  \n\n", "two"},
      {"\n \n", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(commandErrorLine(c.output), c.line) << c.output;
  }
}

}  // namespace compose_network_test
}  // namespace korvalen
