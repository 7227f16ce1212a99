#include "snapshot/fastcdc.h"

#include <algorithm>
#include <array>
#include <bit>

namespace korvalen::snapshot {
namespace {

// The gear table: one random 64-bit word per byte value, drawn from
// SplitMix64 with a fixed seed. The table decides where chunks end, so it
// must never change: a repository's existing chunks would no longer be
// found again.
constexpr std::array<std::uint64_t, 256> makeGearTable() {
  std::array<std::uint64_t, 256> table{};
  std::uint64_t state = 0x6b6f7276616c656eULL;
  for (auto& entry : table) {
    state += 0x9e3779b97f4a7c15ULL;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    entry = z ^ (z >> 31);
  }
  return table;
}
constexpr auto kGear = makeGearTable();

// A mask of `ones` bits spread over the hash's upper 48 bits. Bit k of a
// gear hash depends on the last k + 1 bytes only, so the upper bits see a
// window of up to 64 bytes, and spreading the bits draws on all of it.
constexpr std::uint64_t spreadMask(int ones) {
  std::uint64_t mask = 0;
  for (int i = 0; i < ones; ++i) {
    mask |= std::uint64_t{1} << (63 - (i * 48) / ones);
  }
  return mask;
}

constexpr std::size_t kSmallest = 64;
constexpr std::size_t kLargest = std::size_t{256} << 20;
// Normalization level 2: two bits more before the average, two fewer
// after it.
constexpr int kNormalization = 2;

}  // namespace

Error checkChunkSizes(const ChunkSizes& sizes) {
  if (sizes.min < kSmallest || sizes.min >= sizes.average ||
      sizes.average >= sizes.max || sizes.max > kLargest ||
      !std::has_single_bit(sizes.average)) {
    return errorf(
        "invalid chunk sizes min {} average {} max {}: need 64 <= min < "
        "average < max <= 256 MiB with a power of two for average",
        sizes.min, sizes.average, sizes.max);
  }
  return Error();
}

FastCdc::FastCdc(ChunkSizes sizes) : sizes_(sizes) {
  int bits = std::countr_zero(sizes_.average);
  smallMask_ = spreadMask(std::min(bits + kNormalization, 48));
  largeMask_ = spreadMask(std::max(bits - kNormalization, 1));
  scanned_ = sizes_.min;
}

std::size_t FastCdc::cut(std::size_t length) {
  scanned_ = sizes_.min;
  hash_ = 0;
  return length;
}

std::size_t FastCdc::nextCut(const std::uint8_t* data, std::size_t size,
                             bool atEnd) {
  if (size <= sizes_.min) return atEnd ? cut(size) : 0;
  const std::size_t limit = std::min(size, sizes_.max);
  std::uint64_t hash = hash_;
  std::size_t i = scanned_;
  for (const std::size_t normal = std::min(limit, sizes_.average); i < normal;
       ++i) {
    hash = (hash << 1) + kGear[data[i]];
    if ((hash & smallMask_) == 0) return cut(i + 1);
  }
  for (; i < limit; ++i) {
    hash = (hash << 1) + kGear[data[i]];
    if ((hash & largeMask_) == 0) return cut(i + 1);
  }
  if (limit == sizes_.max) return cut(limit);
  if (atEnd) return cut(size);
  scanned_ = i;
  hash_ = hash;
  return 0;
}

}  // namespace korvalen::snapshot
