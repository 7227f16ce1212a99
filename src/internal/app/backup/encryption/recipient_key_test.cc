/*
 * Tests the recipient key loaders and base64. Each malformed key text must fail with its own
 * message. A key file with white space around its text must give the exact point. A missing file
 * and an absent built-in key must fail with messages naming the cause or the flag. Base64 must
 * round-trip every short length and refuse loose forms.
 */
#include "backup/encryption/recipient_key.h"

#include <gtest/gtest.h>

#include <string>

#include "backup/encryption/base64.h"
#include "support/test_files.h"

namespace korvalen {
namespace recipient_key_test {

using testing::TempDir;
using testing::writeTestFile;

// A real point of P-256 (the curve's generator), as a key file holds it.
std::string generatorPoint() {
  // A 65-byte uncompressed point: the 0x04 prefix byte, then two coordinates of 64 hex digits
  // each.
  std::string point(1, '\x04');
  for (const char* hex :
       {"6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296",
        "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5"}) {
    // Two hex digits make one byte, so each string adds 32 bytes.
    for (int i = 0; hex[i] != '\0'; i += 2) {
      point.push_back(
          static_cast<char>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
    }
  }
  return point;
}

struct KeyTextCase {
  std::string name;
  std::string text;
  std::string error;  // expected message, or its start when `prefixOnly`
  bool prefixOnly = false;
};

class KeyTexts : public ::testing::TestWithParam<KeyTextCase> {};

TEST_P(KeyTexts, AreRefusedWithTheirOwnMessage) {
  const KeyTextCase& c = GetParam();
  Expected<PublicKey> key = loadPublicKeyFromBase64(c.text);
  ASSERT_FALSE(key.ok());
  if (c.prefixOnly) {
    EXPECT_TRUE(key.error().message().starts_with(c.error))
        << key.error().message();
    // The message must be longer than the prefix, so the curve check has to append a cause after
    // "invalid P-256 public key: ".
    EXPECT_GT(key.error().message().size(), c.error.size());
  } else {
    EXPECT_EQ(key.error().message(), c.error);
  }
}

// Each case's `name` field becomes its parameterised test name.
INSTANTIATE_TEST_SUITE_P(
    RecipientKey, KeyTexts,
    ::testing::Values(
        KeyTextCase{"NotBase64", "BAAA!AAA",
                    "invalid base64 public key: illegal base64 data at input "
                    "byte 4"},
        KeyTextCase{"SixtyFourBytes", base64Encode(generatorPoint().substr(1)),
                    "invalid public key length: expected 65 bytes, got 64"},
        KeyTextCase{"CompressedPrefix",
                    base64Encode("\x02" + generatorPoint().substr(1)),
                    "invalid public key format: expected uncompressed point "
                    "(0x04 prefix), got 0x02"},
        KeyTextCase{"NotOnTheCurve",
                    base64Encode("\x04" + std::string(64, '\x01')),
                    "invalid P-256 public key: ", true}),
    [](const auto& info) { return info.param.name; });

TEST(RecipientKey, AKeyFileMayEndWithALineFeedAndTheKeyIsThePoint) {
  TempDir dir;
  const std::string path = dir.join("recipient.pub");
  writeTestFile(path, "  " + base64Encode(generatorPoint()) + "\n");
  Expected<PublicKey> key = loadPublicKeyFromFile(path);
  ASSERT_TRUE(key.ok()) << key.error().message();
  EXPECT_EQ(key->point(), generatorPoint());

  // A non-empty path goes straight to the file loader, so the open failure surfaces wrapped once,
  // naming the path.
  Expected<PublicKey> missing = loadEncryptionKey(dir.join("absent.pub"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "failed to read public key file: open " +
                                           dir.join("absent.pub") +
                                           ": no such file or directory");
}

TEST(RecipientKey, WithoutABuiltInKeyTheFlagIsNamed) {
  // The empty path is refused only when the build has no built-in key, so the test skips
  // otherwise.
  if (hasBuiltInRecipientKey()) GTEST_SKIP() << "this build has a built-in key";
  Expected<PublicKey> key = loadEncryptionKey("");
  ASSERT_FALSE(key.ok());
  EXPECT_NE(key.error().message().find("--encryption-key"), std::string::npos)
      << key.error().message();
}

TEST(Base64, RoundTripsEveryLengthAndRefusesLooseForms) {
  std::string bytes;
  // Lengths 0 through 69 cover every remainder modulo 3, and so every padding length. The byte
  // appended after each check makes the next length.
  for (int i = 0; i < 70; ++i) {
    Expected<std::string> back = base64Decode(base64Encode(bytes));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, bytes);
    bytes.push_back(static_cast<char>(i * 37));
  }
  // Missing padding, short or excess padding, data after padding, and a line feed inside the text
  // must all be refused.
  for (const char* loose :
       {"QQ", "QQ=", "Q===", "QQ==QQ==", "QQ\n==", "QQ=A"}) {
    EXPECT_FALSE(base64Decode(loose).ok()) << loose;
  }
}

}  // namespace recipient_key_test
}  // namespace korvalen
