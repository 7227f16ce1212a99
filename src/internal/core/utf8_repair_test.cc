#include "core/utf8_repair.h"

#include <gtest/gtest.h>

namespace korvalen {
namespace utf8_repair_test {

struct RepairCase {
  std::string input;
  std::string repaired;
};

TEST(Utf8RepairTest, ReplacesEachInvalidByte) {
  const std::string fffd = "\xEF\xBF\xBD";
  const RepairCase cases[] = {
      {"", ""},
      {"plain ascii", "plain ascii"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"a\xFFz", "a" + fffd + "z"},
      {"\x80\x80", fffd + fffd},             // lone continuations
      {"\xC3", fffd},                        // truncated at the end
      {"\xC3z", fffd + "z"},                 // truncated in the middle
      {"\xC0\xAF", fffd + fffd},             // overlong "/"
      {"\xE0\x80\xAF", fffd + fffd + fffd},  // overlong, three bytes
      {"\xED\xA0\x80", fffd + fffd + fffd},  // a surrogate
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
      {"\xF0\x9F\x98", fffd + fffd + fffd},             // truncated four bytes
      {std::string("nul\0ok", 6), std::string("nul\0ok", 6)},
  };
  for (const RepairCase& c : cases) {
    EXPECT_EQ(repairUtf8(c.input), c.repaired) << c.input;
  }
}

}  // namespace utf8_repair_test
}  // namespace korvalen
