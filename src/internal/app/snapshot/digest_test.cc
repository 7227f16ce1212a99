/*
 * Checks the hex form of a digest.
 */
#include <gtest/gtest.h>

#include "snapshot/snapshot_repository.h"

namespace korvalen::snapshot {
namespace digest_test {

TEST(HexDigest, TwoLowerCaseDigitsPerByteInOrder) {
  Digest digest{};
  for (std::size_t i = 0; i < digest.size(); ++i) {
    // Each byte gets a different value, and later ones wrap past 0xff, so a wrong order or width
    // shows in the text.
    digest[i] = static_cast<std::uint8_t>(i * 8 + 0x0a);
  }
  EXPECT_EQ(hexDigest(digest),
            "0a121a222a323a424a525a626a727a828a929aa2aab2bac2cad2dae2eaf2fa02");
}

}  // namespace digest_test
}  // namespace korvalen::snapshot
