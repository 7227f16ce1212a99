/*
 * Checks that the three ways to digest agree on fixed expected values: whole with sha256(), in
 * pieces with add(), and streamed from a Reader with sha256Hex(). The inputs are an empty string,
 * "abc" and a million 'a's. A second test checks lowerHex on edge bytes.
 */
#include "core/sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>

namespace korvalen {
namespace sha256_test {

// Hands out its text in pieces of at most `piece` bytes.
class TextReader : public Reader {
 public:
  TextReader(std::string text, std::size_t piece)
      : text_(std::move(text)), piece_(piece) {}
  Expected<std::size_t> read(char* buffer, std::size_t size) override {
    // n is the smallest of the caller's buffer, the piece size and what remains; once offset_
    // reaches the end it is 0, which sha256Hex takes as the end of the stream.
    const std::size_t n = std::min({size, piece_, text_.size() - offset_});
    std::copy_n(text_.data() + offset_, n, buffer);
    offset_ += n;
    return n;
  }

 private:
  std::string text_;
  std::size_t piece_;
  std::size_t offset_ = 0;
};

TEST(Sha256, KnownDigestsWholeInPiecesAndStreamed) {
  const struct {
    std::string content;
    const char* hex;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // Longer than one read of the streamed form.
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content.size());
    EXPECT_EQ(lowerHex(sha256(c.content).value()), c.hex);

    Expected<Sha256> pieces = Sha256::start();
    ASSERT_TRUE(pieces);
    // Pieces of 4099 bytes are not a multiple of the 64-byte SHA-256 block; for the empty input
    // the loop adds nothing, and finish must still give the empty digest.
    for (std::size_t at = 0; at < c.content.size(); at += 4099) {
      ASSERT_TRUE(
          pieces->add(std::string_view(c.content).substr(at, 4099)).ok());
    }
    EXPECT_EQ(lowerHex(pieces->finish().value()), c.hex);

    // Pieces of 7 bytes make sha256Hex loop many times: 142858 reads with data for the million
    // 'a's, then one read of zero bytes.
    TextReader small(c.content, 7);
    EXPECT_EQ(sha256Hex(small).value(), c.hex);
  }
}

TEST(Sha256, LowerHexIsTwoDigitsPerByte) {
  // The explicit length 4 keeps the leading NUL; the bytes 00, 0f, a0 and ff each give two digits.
  EXPECT_EQ(lowerHex(std::string("\x00\x0f\xa0\xff", 4)), "000fa0ff");
  EXPECT_EQ(lowerHex(""), "");
}

}  // namespace sha256_test
}  // namespace korvalen
