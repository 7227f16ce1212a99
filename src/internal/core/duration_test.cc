#include "core/duration.h"

#include <gtest/gtest.h>

namespace korvalen {
namespace duration_test {

using namespace std::chrono_literals;

TEST(FormatDurationTest, MatchesTheConventionalNotation) {
  const struct {
    Duration in;
    const char* want;
  } cases[] = {
      {0s, "0s"},       {1ns, "1ns"},     {1500ns, "1.5\xC2\xB5s"},
      {250ms, "250ms"}, {1500ms, "1.5s"}, {60s, "1m0s"},
      {90s, "1m30s"},   {30min, "30m0s"}, {3723s + 500ms, "1h2m3.5s"},
      {-90s, "-1m30s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatDuration(c.in), c.want) << c.in.count() << "ns";
  }
}

}  // namespace duration_test
}  // namespace korvalen
