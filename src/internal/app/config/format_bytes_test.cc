/*
 * Table test of formatBytes at unit boundaries and at both ends of the int64 range.
 */
#include "config/format_bytes.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace korvalen {
namespace format_bytes_test {

TEST(FormatBytesTest, UsesWholeDivisionsAndOneDecimal) {
  // INT64_MIN stays below 1024 and prints raw; 1073741823 shifts only once past 1024, so it stays
  // in MB as "1024.0 MB".
  const struct {
    std::int64_t bytes;
    const char* expected;
  } rows[] = {
      {0, "0 B"},
      {-5, "-5 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {1048576, "1.0 MB"},
      {1073741823, "1024.0 MB"},
      {5368709120, "5.0 GB"},
      {INT64_MIN, "-9223372036854775808 B"},
      {INT64_MAX, "8.0 EB"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(formatBytes(row.bytes), row.expected) << row.bytes;
  }
}

}  // namespace format_bytes_test
}  // namespace korvalen
