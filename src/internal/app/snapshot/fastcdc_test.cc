/*
 * Tests FastCdc against what the chunker promises. Boundaries must not depend on how the bytes
 * arrive, and an edit must change only nearby chunks. Chunk lengths must stay between min and max,
 * with a mean near the average, and the tests also cover which ChunkSizes checkChunkSizes accepts.
 * Inputs are pseudo-random bytes from fixed seeds, so every run sees the same chunks.
 */
#include "snapshot/fastcdc.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace korvalen::snapshot {
namespace fastcdc_test {

// Seeded mt19937_64, so a seed gives the same bytes on every run; only the low byte of each draw
// is kept.
std::vector<std::uint8_t> randomBytes(std::size_t size, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::vector<std::uint8_t> bytes(size);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
  return bytes;
}

// The chunk lengths of a buffer handed over whole.
std::vector<std::size_t> chunkLengths(const std::vector<std::uint8_t>& data,
                                      ChunkSizes sizes = {}) {
  FastCdc chunker(sizes);
  std::vector<std::size_t> lengths;
  // Every call passes the whole rest of the data with atEnd, so a zero length would loop forever;
  // the EXPECT reports it and the break stops the loop.
  for (std::size_t offset = 0; offset < data.size();) {
    std::size_t length =
        chunker.nextCut(data.data() + offset, data.size() - offset, true);
    EXPECT_GT(length, 0u);
    if (length == 0) break;
    lengths.push_back(length);
    offset += length;
  }
  return lengths;
}

// The chunk lengths of the same bytes arriving `piece` at a time, as a
// pipe read into a buffer delivers them.
std::vector<std::size_t> chunkLengthsInPieces(
    const std::vector<std::uint8_t>& data, std::size_t piece) {
  FastCdc chunker;
  std::vector<std::size_t> lengths;
  std::size_t chunkStart = 0;
  std::size_t received = 0;
  // Mirrors a caller's buffer. nextCut always sees the bytes from the chunk's start to what has
  // arrived, and only a zero result brings in another piece. With pieces of 4096, the first call
  // sees 0 bytes, then 4096, then 8192, until a cut is found.
  while (chunkStart < data.size()) {
    std::size_t length =
        chunker.nextCut(data.data() + chunkStart, received - chunkStart,
                        received == data.size());
    if (length > 0) {
      lengths.push_back(length);
      chunkStart += length;
    } else {
      received = std::min(data.size(), received + piece);
    }
  }
  return lengths;
}

std::vector<std::string> chunkContents(const std::vector<std::uint8_t>& data) {
  std::vector<std::string> contents;
  std::size_t offset = 0;
  for (std::size_t length : chunkLengths(data)) {
    contents.emplace_back(data.begin() + offset,
                          data.begin() + offset + length);
    offset += length;
  }
  return contents;
}

// Counts how many chunks of `after` also occur in `before`, matched by content; a repeated chunk
// counts each time it appears in `after`.
std::size_t sharedChunks(const std::vector<std::string>& before,
                         const std::vector<std::string>& after) {
  std::set<std::string> known(before.begin(), before.end());
  return std::count_if(after.begin(), after.end(), [&](const auto& chunk) {
    return known.contains(chunk);
  });
}

TEST(FastCdc, BoundariesDoNotDependOnHowTheInputArrives) {
  std::vector<std::uint8_t> data = randomBytes(3 << 20, 1);
  std::vector<std::size_t> whole = chunkLengths(data);
  ASSERT_GT(whole.size(), 50u);
  // Pieces of one byte, odd sizes that straddle internal boundaries, and pieces larger than the
  // maximum chunk, which hand nextCut more than one chunk at once.
  for (std::size_t piece :
       {1, 7, 4096, 4097, 16 * 1024, 65537, 128 * 1024, 1 << 20}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    EXPECT_EQ(chunkLengthsInPieces(data, piece), whole);
  }
}

TEST(FastCdc, AChangeInTheMiddleLeavesTheOtherChunksAsTheyWere) {
  const std::vector<std::uint8_t> original = randomBytes(8 << 20, 2);
  const std::vector<std::string> before = chunkContents(original);
  ASSERT_GT(before.size(), 300u);
  const std::size_t middle = original.size() / 2;

  struct Case {
    std::string name;
    std::vector<std::uint8_t> data;
  };
  std::vector<Case> cases;
  // Three edits at the same offset: same length, grown and shrunk, so both a change in place and
  // shifted boundaries are covered.
  cases.push_back({"one byte flipped", original});
  cases.back().data[middle] ^= 0x55;
  cases.push_back({"100 bytes inserted", original});
  cases.back().data.insert(cases.back().data.begin() + middle, 100, 0xab);
  cases.push_back({"5000 bytes removed", original});
  cases.back().data.erase(cases.back().data.begin() + middle,
                          cases.back().data.begin() + middle + 5000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> after = chunkContents(c.data);
    // The chunk with the change is new, and perhaps the one after it,
    // until the boundaries fall into step again.
    EXPECT_GE(sharedChunks(before, after), after.size() - 3);
    EXPECT_GE(sharedChunks(after, before), before.size() - 3);
  }
}

TEST(FastCdc, EveryChunkButTheLastIsBetweenTheMinimumAndTheMaximum) {
  const ChunkSizes sizes;
  struct Case {
    std::string name;
    std::vector<std::uint8_t> data;
  };
  std::vector<Case> cases = {
      {"random bytes", randomBytes(5 << 20, 3)},
      // A constant hash: either every cut at the minimum or none before
      // the maximum.
      {"zeros", std::vector<std::uint8_t>(3 << 20, 0)},
      {"a short repeated pattern", {}},
      {"shorter than the minimum", randomBytes(sizes.min - 1, 4)},
      {"exactly the minimum", randomBytes(sizes.min, 5)},
      {"one byte more than the maximum", randomBytes(sizes.max + 1, 6)},
  };
  // Filled here because an initializer list cannot hold a loop; index 2 must stay this case's
  // position in the list.
  for (int i = 0; i < (2 << 20); ++i) {
    cases[2].data.push_back(static_cast<std::uint8_t>("korvalen"[i % 8]));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::size_t> lengths = chunkLengths(c.data);
    // Even input shorter than the minimum yields one chunk, since atEnd makes nextCut cut at
    // whatever is left.
    ASSERT_FALSE(lengths.empty());
    EXPECT_EQ(std::accumulate(lengths.begin(), lengths.end(), std::size_t{0}),
              c.data.size());
    // Only the last chunk is exempt from the minimum.
    for (std::size_t i = 0; i + 1 < lengths.size(); ++i) {
      EXPECT_GE(lengths[i], sizes.min) << "chunk " << i;
      EXPECT_LE(lengths[i], sizes.max) << "chunk " << i;
    }
    EXPECT_GT(lengths.back(), 0u);
    EXPECT_LE(lengths.back(), sizes.max);
  }
}

// Normalized chunking draws lengths towards the average: a mask with the
// wrong number of bits would move the mean by a factor of two or more.
TEST(FastCdc, ChunksOfRandomDataAverageAboutTheChosenSize) {
  for (ChunkSizes sizes : {ChunkSizes{}, ChunkSizes{4096, 16384, 131072},
                           ChunkSizes{64, 256, 4096}}) {
    SCOPED_TRACE("average " + std::to_string(sizes.average));
    // About 300 chunks' worth of data keeps the mean steady; for the default 8 KiB average the
    // mean must land between 6144 and 12288 bytes.
    std::vector<std::uint8_t> data = randomBytes(sizes.average * 300, 7);
    std::vector<std::size_t> lengths = chunkLengths(data, sizes);
    double mean = static_cast<double>(data.size()) / lengths.size();
    EXPECT_GT(mean, sizes.average * 0.75);
    EXPECT_LT(mean, sizes.average * 1.5);
  }
}

TEST(FastCdc, AnEmptyStreamHasNoChunk) {
  FastCdc chunker;
  // Both calls return 0: with no bytes, the end cut is a chunk of length 0, which the contract
  // reads as no chunk.
  EXPECT_EQ(chunker.nextCut(nullptr, 0, false), 0u);
  EXPECT_EQ(chunker.nextCut(nullptr, 0, true), 0u);
}

TEST(ChunkSizes, OnlyOrderedSizesWithAPowerOfTwoAverageAreTaken) {
  EXPECT_TRUE(checkChunkSizes(ChunkSizes{}).ok());
  // The smallest accepted sizes: a minimum of 64, a power-of-two average, and a maximum just above
  // it.
  EXPECT_TRUE(checkChunkSizes(ChunkSizes{64, 128, 129}).ok());
  for (ChunkSizes sizes : {
           ChunkSizes{63, 128, 256},            // minimum too small
           ChunkSizes{4096, 4096, 8192},        // minimum not below average
           ChunkSizes{4096, 16384, 16384},      // maximum not above average
           ChunkSizes{4096, 12288, 65536},      // average not a power of two
           ChunkSizes{4096, 16384, 257 << 20},  // maximum too large
           ChunkSizes{0, 0, 0},
       }) {
    Error err = checkChunkSizes(sizes);
    ASSERT_FALSE(err.ok());
    // Every rejection shares this message prefix, whichever check failed.
    EXPECT_THAT(err.message(),
                ::testing::StartsWith("invalid chunk sizes min "));
  }
}

}  // namespace fastcdc_test
}  // namespace korvalen::snapshot
