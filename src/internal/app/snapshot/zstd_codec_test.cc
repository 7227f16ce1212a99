/*
 * Tests the codec on round trips of several sizes through both buffer types, and on damaged or
 * mislabelled frames. A failure must produce an error, an empty output and a codec that still
 * works. Seeded content makes every run see the same frames.
 */
#include "snapshot/zstd_codec.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace korvalen::snapshot {
namespace zstd_codec_test {

using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string sampleContent(std::size_t size) {
  // A fixed seed gives the same content, and so the same frames and offsets, on every run.
  std::mt19937_64 random(11);
  std::string content(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    // Half text, half noise: both paths of the encoder.
    content[i] = i % 2 ? static_cast<char>(random())
                       : static_cast<char>("row\t42\n"[i % 7]);
  }
  return content;
}

TEST(ZstdCodec, ContentOfEverySizeComesBackAsItWas) {
  ZstdCodec codec;
  std::string frame;
  std::string back;
  // One codec across all sizes also tests contexts reused from call to call, starting with empty
  // content.
  for (std::size_t size : {0, 1, 4096, 128 * 1024, 1 << 20}) {
    SCOPED_TRACE("size " + std::to_string(size));
    std::string content = sampleContent(size);
    ASSERT_TRUE(codec.compress(content, frame).ok());
    Error err = codec.decompress(frame, size, back);
    ASSERT_TRUE(err.ok()) << err.message();
    EXPECT_EQ(back, content);

    // The same through byte vectors.
    std::vector<std::uint8_t> vectorFrame;
    std::vector<std::uint8_t> vectorBack;
    ASSERT_TRUE(
        codec.compress(content.data(), content.size(), vectorFrame).ok());
    // Both overloads must give byte-identical frames for the same input and level.
    EXPECT_EQ(std::string(vectorFrame.begin(), vectorFrame.end()), frame);
    ASSERT_TRUE(codec
                    .decompress(vectorFrame.data(), vectorFrame.size(), size,
                                vectorBack)
                    .ok());
    EXPECT_EQ(std::string(vectorBack.begin(), vectorBack.end()), content);
  }
  // 64 KiB of one letter must shrink below 1%, that is under 655 bytes, to show compression really
  // happens.
  std::string text(64 * 1024, 'k');
  ASSERT_TRUE(codec.compress(text, frame).ok());
  EXPECT_LT(frame.size(), text.size() / 100);
}

TEST(ZstdCodec, ADamagedFrameIsAnErrorAndNoContent) {
  ZstdCodec codec;
  const std::string content = sampleContent(100 * 1024);
  std::string frame;
  ASSERT_TRUE(codec.compress(content, frame).ok());

  struct Case {
    std::string name;
    std::string frame;
    std::size_t contentSize;
    std::string message;
  };
  std::vector<Case> cases = {
      {"empty", {}, content.size(), "corrupt zstd frame: "},
      {"not a frame", std::string("PK\3\4\0\0\0\0\0\0", 10), content.size(),
       "corrupt zstd frame: "},
      {"cut short", frame.substr(0, frame.size() / 2), content.size(),
       "corrupt zstd frame: "},
      {"a longer content recorded", frame, content.size() + 1,
       "corrupt zstd frame: it holds 102400 bytes, 102401 expected"},
      {"a shorter content recorded", frame, content.size() - 1,
       "corrupt zstd frame: it holds 102400 bytes, 102399 expected"},
      {"a content beyond any chunk", frame, ZstdCodec::kMaxContentSize + 1,
       "zstd frame: a content of 268435457 bytes is beyond the limit"},
      {"a trailing byte", frame, content.size(), "corrupt zstd frame: "},
  };
  // A whole frame followed by one extra byte must not be accepted as valid.
  cases.back().frame.push_back('\0');
  // Bytes flipped across the compressed blocks (the header stays whole).
  for (std::size_t at :
       {frame.size() / 3, frame.size() / 2, frame.size() - 2}) {
    cases.push_back({"byte " + std::to_string(at) + " flipped", frame,
                     content.size(), "corrupt zstd frame: "});
    cases.back().frame[at] ^= 0xff;
  }
  // Starts non-empty so the test shows that each failure clears the output.
  std::string back = "left over";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Error err = codec.decompress(c.frame, c.contentSize, back);
    // Only a flipped byte may decode without error, and then the content must differ.
    if (!err) {
      // A flip inside literal bytes can decode to other bytes of the right
      // length; the chunk's hash is what catches that.
      EXPECT_THAT(c.name, HasSubstr("flipped"));
      EXPECT_NE(back, content);
      continue;
    }
    EXPECT_THAT(err.message(), StartsWith(c.message));
    EXPECT_TRUE(back.empty());
  }
  // The codec still works after the failures.
  ASSERT_TRUE(codec.decompress(frame, content.size(), back).ok());
  EXPECT_EQ(back, content);
}

}  // namespace zstd_codec_test
}  // namespace korvalen::snapshot
