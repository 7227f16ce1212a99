#include "snapshot/blake3.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace korvalen::snapshot {
namespace blake3_test {

// The published test vectors: each input is the bytes 0..250 repeated, and
// each output an extended output of 131 bytes in three modes.
nlohmann::json testVectors() {
  std::ifstream file(std::string(KORVALEN_SOURCE_DIR) +
                     "/tests/data/blake3_test_vectors.json");
  EXPECT_TRUE(file.is_open());
  return nlohmann::json::parse(file);
}

std::vector<std::uint8_t> vectorInput(std::size_t size) {
  std::vector<std::uint8_t> input(size);
  for (std::size_t i = 0; i < size; ++i) {
    input[i] = static_cast<std::uint8_t>(i % 251);
  }
  return input;
}

std::string hex(const std::uint8_t* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < size; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

std::string extendedOutput(const Blake3& hasher, std::size_t size) {
  std::vector<std::uint8_t> out(size);
  hasher.finalizeXof(out.data(), out.size());
  return hex(out.data(), out.size());
}

TEST(Blake3, MatchesEveryPublishedVectorInEveryMode) {
  nlohmann::json vectors = testVectors();
  std::string keyText = vectors["key"];
  ASSERT_EQ(keyText.size(), 32u);
  std::array<std::uint8_t, 32> key;
  std::copy(keyText.begin(), keyText.end(), key.begin());
  std::string context = vectors["context_string"];

  ASSERT_EQ(vectors["cases"].size(), 35u);
  for (const auto& entry : vectors["cases"]) {
    std::size_t size = entry["input_len"];
    SCOPED_TRACE("input of " + std::to_string(size) + " bytes");
    std::vector<std::uint8_t> input = vectorInput(size);
    struct Mode {
      const char* name;
      Blake3 hasher;
    };
    for (Mode mode :
         {Mode{"hash", Blake3()}, Mode{"keyed_hash", Blake3::keyed(key)},
          Mode{"derive_key", Blake3::deriveKey(context)}}) {
      SCOPED_TRACE(mode.name);
      std::string expected = entry[mode.name];
      mode.hasher.update(input.data(), input.size());
      EXPECT_EQ(extendedOutput(mode.hasher, expected.size() / 2), expected);
      Digest digest = mode.hasher.finalize();
      EXPECT_EQ(hexDigest(digest), expected.substr(0, 64));
      // A shorter extended output is a prefix of the longer one.
      EXPECT_EQ(extendedOutput(mode.hasher, 7), expected.substr(0, 14));
    }
    Digest oneShot = blake3(input.data(), input.size());
    EXPECT_EQ(hexDigest(oneShot), std::string(entry["hash"]).substr(0, 64));
  }
}

// Pieces that end inside a block, on a block's edge, around the edges of
// 1 KiB chunks, and of the four chunks hashed side by side: each takes a
// different path through the held-back block, the chunk ends and the
// side-by-side hashing.
TEST(Blake3, PiecesOfAnySizeGiveTheDigestOfTheWhole) {
  std::vector<std::uint8_t> input = vectorInput(40 * 1024 + 17);
  const std::string whole = hexDigest(blake3(input.data(), input.size()));
  for (std::size_t piece : {1, 63, 64, 65, 1023, 1024, 1025, 4096, 5121}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    Blake3 hasher;
    for (std::size_t offset = 0; offset < input.size(); offset += piece) {
      hasher.update(input.data() + offset,
                    std::min(piece, input.size() - offset));
    }
    EXPECT_EQ(hexDigest(hasher.finalize()), whole);
  }
  // Uneven pieces, with empty updates between them.
  Blake3 hasher;
  std::size_t offset = 0;
  for (std::size_t step = 0; offset < input.size(); ++step) {
    std::size_t piece =
        std::min<std::size_t>((step * 997) % 3001, input.size() - offset);
    hasher.update(input.data() + offset, piece);
    hasher.update(input.data() + offset, 0);
    offset += piece;
  }
  EXPECT_EQ(hexDigest(hasher.finalize()), whole);
}

TEST(Blake3, FinalizingLeavesTheHasherOpenForMoreInput) {
  std::vector<std::uint8_t> input = vectorInput(5000);
  Blake3 hasher;
  hasher.update(input.data(), 2048);
  EXPECT_EQ(hasher.finalize(), blake3(input.data(), 2048));
  hasher.update(input.data() + 2048, input.size() - 2048);
  EXPECT_EQ(hasher.finalize(), blake3(input.data(), input.size()));
}

}  // namespace blake3_test
}  // namespace korvalen::snapshot
