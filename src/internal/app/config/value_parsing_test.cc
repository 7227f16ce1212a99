/*
 * Table tests for the integer and truth parsers shared by flags and environment variables.
 */
#include "config/value_parsing.h"

#include <gtest/gtest.h>

namespace korvalen::cli {
namespace value_parsing_test {

// strtoll with base 0 reads "0x10" as 16 and "010" as 8; 2^63 overflows to nullopt, and a lone "-"
// or "1.5" fails because parsing stops before the end.
TEST(ParseIntegerTest, AcceptsWholeNumbersOnly) {
  const struct {
    const char* text;
    std::optional<std::int64_t> expected;
  } rows[] = {
      {"100000", 100000},
      {"-3", -3},
      {"+7", 7},
      {"0", 0},
      {"0x10", 16},
      {"010", 8},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", std::nullopt},
      {"", std::nullopt},
      {"abc", std::nullopt},
      {"5x", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"-", std::nullopt},
      {"1.5", std::nullopt},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(parseInteger(row.text), row.expected) << '"' << row.text << '"';
  }
}

TEST(ParseTruthTest, AcceptsTheUsualSpellingsOnly) {
  for (const char* text : {"1", "t", "T", "TRUE", "true", "True"}) {
    EXPECT_EQ(parseTruth(text), true) << text;
  }
  for (const char* text : {"0", "f", "F", "FALSE", "false", "False"}) {
    EXPECT_EQ(parseTruth(text), false) << text;
  }
  // Spellings outside the two fixed lists, such as "tRUE" or one with a leading space, give
  // nullopt.
  for (const char* text : {"", "yes", "no", "on", "tRUE", "2", " true"}) {
    EXPECT_EQ(parseTruth(text), std::nullopt) << '"' << text << '"';
  }
}

}  // namespace value_parsing_test
}  // namespace korvalen::cli
