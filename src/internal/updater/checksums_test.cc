/*
 * Tests parseChecksums on both line forms the checksum tools write and on the message of each
 * fault. It also tests digestFor on a name the list does not hold.
 */
#include "updater/checksums.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvalen::updater {
namespace checksums_test {

const std::string kDigestA(64, 'a');
const std::string kDigestB(64, 'b');

TEST(ChecksumListTest, ReadsBothFormsOfTheChecksumTools) {
  // The input mixes a two-space and a " *" separator, an upper-case digest, a CRLF ending, a
  // leading tab, extra middle fields and a repeated name.
  Expected<Checksums> sums = parseChecksums(
      kDigestA + "  korvalen-collect-linux-amd64\n" + "\n   \n" +
      std::string(64, 'B') + " *korvalen-collect-linux-arm64\r\n" + "\t" +
      kDigestA + " ignored field SHA256SUMS.asc  \n" + "0000 other\n" +
      kDigestB + "  other");
  ASSERT_TRUE(sums.ok()) << sums.error().message();
  EXPECT_EQ(*sums->digestFor("korvalen-collect-linux-amd64"), kDigestA);
  EXPECT_EQ(*sums->digestFor("korvalen-collect-linux-arm64"), kDigestB)
      << "upper case is stored lower-cased; the binary marker is dropped";
  EXPECT_EQ(*sums->digestFor("SHA256SUMS.asc"), kDigestA)
      << "the last field is the name";
  // The line "0000 other" is accepted despite its short digest and is then replaced by the later
  // line for the same name.
  EXPECT_EQ(*sums->digestFor("other"), kDigestB) << "the later line wins";
}

TEST(ChecksumListTest, FailsWithTheTextsOfEachFault) {
  struct Case {
    std::string text;
    std::string error;
  };
  // A line with only one field fails, whether it comes first or after a good line. An input with
  // no content lines fails as empty.
  const std::vector<Case> cases = {
      {kDigestA + "\n", "malformed SHA256SUMS line: \"" + kDigestA + "\""},
      {"ok name\n  lonely  \n", "malformed SHA256SUMS line: \"lonely\""},
      {"", "SHA256SUMS is empty"},
      {"\n \n\t\n", "SHA256SUMS is empty"},
  };
  for (const Case& c : cases) {
    Expected<Checksums> sums = parseChecksums(c.text);
    ASSERT_FALSE(sums.ok()) << c.text;
    EXPECT_EQ(sums.error().message(), c.error);
  }
}

TEST(ChecksumListTest, AnAbsentNameIsNamedInTheError) {
  Expected<Checksums> sums = parseChecksums(kDigestA + "  one\n");
  ASSERT_TRUE(sums.ok());
  Expected<std::string> digest =
      sums->digestFor("korvalen-collect-linux-amd64");
  ASSERT_FALSE(digest.ok());
  EXPECT_EQ(digest.error().message(),
            "no checksum entry for \"korvalen-collect-linux-amd64\" in "
            "SHA256SUMS");
}

}  // namespace checksums_test
}  // namespace korvalen::updater
