/*
 * Checks which names checkPathComponent accepts and the exact message for each name it refuses.
 */
#include "core/path_component.h"

#include <gtest/gtest.h>

#include <string>

namespace korvalen {
namespace path_component_test {

TEST(CheckPathComponent, OnlyOneRealComponentPasses) {
  using namespace std::string_literals;
  const struct {
    std::string name;
    const char* error;  // empty: accepted
  } cases[] = {
      {"kv-cache-1.log", ""},
      {"..hidden", ""},
      {"a b", ""},
      {"", "unsafe file name \"\": empty"},
      {".", "unsafe file name \".\": names a directory itself"},
      {"..", "unsafe file name \"..\": names a directory itself"},
      {"../../etc/cron.d/x",
       "unsafe file name \"../../etc/cron.d/x\": holds a \"/\""},
      {"x/cron.d/evil", "unsafe file name \"x/cron.d/evil\": holds a \"/\""},
      {"/", "unsafe file name \"/\": holds a \"/\""},
      {"a\0b"s, "unsafe file name \"a\\x00b\": holds a NUL byte"},
  };
  // An accepted name gives an empty message. "..hidden" passes because only an exact "." or ".."
  // is refused.
  for (const auto& c : cases) {
    EXPECT_EQ(checkPathComponent(c.name).message(), c.error) << c.name;
  }
}

}  // namespace path_component_test
}  // namespace korvalen
