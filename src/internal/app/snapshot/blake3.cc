#include "snapshot/blake3.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace korvalen::snapshot {
namespace {

constexpr std::size_t kBlockSize = 64;
constexpr std::size_t kChunkSize = 1024;
constexpr std::size_t kBlocksPerChunk = kChunkSize / kBlockSize;

// The domain flags of the compression function.
constexpr std::uint32_t kChunkStart = 1u << 0;
constexpr std::uint32_t kChunkEnd = 1u << 1;
constexpr std::uint32_t kParent = 1u << 2;
constexpr std::uint32_t kRoot = 1u << 3;
constexpr std::uint32_t kKeyedHash = 1u << 4;
constexpr std::uint32_t kDeriveKeyContext = 1u << 5;
constexpr std::uint32_t kDeriveKeyMaterial = 1u << 6;

constexpr Blake3::Words kIv = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                               0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};

constexpr int kRounds = 7;

// The message word each round's G functions take, in the order they take
// them: round r uses the block's words permuted r times.
constexpr std::array<std::array<std::uint8_t, 16>, kRounds> makeSchedule() {
  constexpr std::array<std::uint8_t, 16> permutation = {
      2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8};
  std::array<std::array<std::uint8_t, 16>, kRounds> schedule{};
  for (std::uint8_t i = 0; i < 16; ++i) schedule[0][i] = i;
  for (int round = 1; round < kRounds; ++round) {
    for (int i = 0; i < 16; ++i) {
      schedule[round][i] = schedule[round - 1][permutation[i]];
    }
  }
  return schedule;
}
constexpr auto kSchedule = makeSchedule();

inline std::uint32_t loadLittleEndian(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) |
         static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 |
         static_cast<std::uint32_t>(bytes[3]) << 24;
}

inline void storeLittleEndian(std::uint32_t word, std::uint8_t* bytes) {
  bytes[0] = static_cast<std::uint8_t>(word);
  bytes[1] = static_cast<std::uint8_t>(word >> 8);
  bytes[2] = static_cast<std::uint8_t>(word >> 16);
  bytes[3] = static_cast<std::uint8_t>(word >> 24);
}

using Message = std::array<std::uint32_t, 16>;
using State = std::array<std::uint32_t, 16>;

inline Message loadBlock(const std::uint8_t* block) {
  Message message;
  for (std::size_t i = 0; i < 16; ++i) {
    message[i] = loadLittleEndian(block + 4 * i);
  }
  return message;
}

// The G function on four words of the state; Word is a 32-bit word, or a
// vector of them, one per chunk hashed side by side.
template <typename Word>
inline void mix(Word& a, Word& b, Word& c, Word& d, const Word& x,
                const Word& y) {
  a = a + b + x;
  d ^= a;
  d = (d >> 16) | (d << 16);
  c = c + d;
  b ^= c;
  b = (b >> 12) | (b << 20);
  a = a + b + y;
  d ^= a;
  d = (d >> 8) | (d << 24);
  c = c + d;
  b ^= c;
  b = (b >> 7) | (b << 25);
}

// One round: the columns, then the diagonals. The round is a template
// parameter so that every message index is a constant and the compiler
// can keep state and message in registers rather than in indexed memory.
template <std::size_t Round, typename Word>
inline void round(Word* v, const Word* m) {
  constexpr const auto& s = kSchedule[Round];
  mix(v[0], v[4], v[8], v[12], m[s[0]], m[s[1]]);
  mix(v[1], v[5], v[9], v[13], m[s[2]], m[s[3]]);
  mix(v[2], v[6], v[10], v[14], m[s[4]], m[s[5]]);
  mix(v[3], v[7], v[11], v[15], m[s[6]], m[s[7]]);
  mix(v[0], v[5], v[10], v[15], m[s[8]], m[s[9]]);
  mix(v[1], v[6], v[11], v[12], m[s[10]], m[s[11]]);
  mix(v[2], v[7], v[8], v[13], m[s[12]], m[s[13]]);
  mix(v[3], v[4], v[9], v[14], m[s[14]], m[s[15]]);
}

template <typename Word, std::size_t... Rounds>
inline void allRounds(Word* v, const Word* m, std::index_sequence<Rounds...>) {
  (round<Rounds>(v, m), ...);
}

// The seven rounds over the state made of the chaining value, the IV's
// first half, the counter, the block's length and the flags; the caller
// folds the result into an output.
inline State compressRounds(const Blake3::Words& chainingValue,
                            const Message& m, std::uint64_t counter,
                            std::uint32_t blockLength, std::uint32_t flags) {
  State v = {chainingValue[0],
             chainingValue[1],
             chainingValue[2],
             chainingValue[3],
             chainingValue[4],
             chainingValue[5],
             chainingValue[6],
             chainingValue[7],
             kIv[0],
             kIv[1],
             kIv[2],
             kIv[3],
             static_cast<std::uint32_t>(counter),
             static_cast<std::uint32_t>(counter >> 32),
             blockLength,
             flags};
  allRounds(v.data(), m.data(), std::make_index_sequence<kRounds>());
  return v;
}

// The next chaining value: the first half of the compression's output.
inline Blake3::Words compressToChainingValue(const Blake3::Words& chainingValue,
                                             const Message& message,
                                             std::uint64_t counter,
                                             std::uint32_t blockLength,
                                             std::uint32_t flags) {
  State v = compressRounds(chainingValue, message, counter, blockLength, flags);
  Blake3::Words out;
  for (std::size_t i = 0; i < 8; ++i) out[i] = v[i] ^ v[i + 8];
  return out;
}

// Whole chunks hashed side by side, one per lane of a vector of words:
// the chunks of a tree are independent until their chaining values meet,
// so a vector unit (SSE2, NEON) runs the same rounds over several at once.
// GCC's vector types keep this portable. Four lanes fit the vector
// registers every amd64 and arm64 processor has; eight, split by the
// compiler into pairs, measured slower.
constexpr std::size_t kLanes = 4;
using Lanes = std::uint32_t __attribute__((vector_size(kLanes * 4)));

// The chaining values of the kLanes chunks at `input`, numbered from
// `counter`.
void hashChunks(const std::uint8_t* input, std::uint64_t counter,
                const Blake3::Words& key, std::uint32_t flags,
                Blake3::Words* values) {
  Lanes cv[8];
  for (std::size_t i = 0; i < 8; ++i) cv[i] = Lanes{} + key[i];
  Lanes counterLow;
  Lanes counterHigh;
  for (std::size_t lane = 0; lane < kLanes; ++lane) {
    counterLow[lane] = static_cast<std::uint32_t>(counter + lane);
    counterHigh[lane] = static_cast<std::uint32_t>((counter + lane) >> 32);
  }
  for (std::size_t block = 0; block < kBlocksPerChunk; ++block) {
    Lanes m[16];
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
      const std::uint8_t* bytes =
          input + lane * kChunkSize + block * kBlockSize;
      for (std::size_t i = 0; i < 16; ++i) {
        m[i][lane] = loadLittleEndian(bytes + 4 * i);
      }
    }
    std::uint32_t blockFlags = flags | (block == 0 ? kChunkStart : 0) |
                               (block + 1 == kBlocksPerChunk ? kChunkEnd : 0);
    Lanes v[16] = {cv[0],
                   cv[1],
                   cv[2],
                   cv[3],
                   cv[4],
                   cv[5],
                   cv[6],
                   cv[7],
                   Lanes{} + kIv[0],
                   Lanes{} + kIv[1],
                   Lanes{} + kIv[2],
                   Lanes{} + kIv[3],
                   counterLow,
                   counterHigh,
                   Lanes{} + static_cast<std::uint32_t>(kBlockSize),
                   Lanes{} + blockFlags};
    allRounds(v, m, std::make_index_sequence<kRounds>());
    for (std::size_t i = 0; i < 8; ++i) cv[i] = v[i] ^ v[i + 8];
  }
  for (std::size_t lane = 0; lane < kLanes; ++lane) {
    for (std::size_t i = 0; i < 8; ++i) values[lane][i] = cv[i][lane];
  }
}

// A node whose chaining value, or whose root output, is still to be taken:
// the last block of the input's last chunk, or a parent of two subtrees.
struct Output {
  Blake3::Words inputValue;
  Message message;
  std::uint64_t counter;
  std::uint32_t blockLength;
  std::uint32_t flags;

  Blake3::Words chainingValue() const {
    return compressToChainingValue(inputValue, message, counter, blockLength,
                                   flags);
  }

  // Root output blocks are numbered by the counter, each 64 bytes: the
  // state's first half folded with its second, then the second half
  // folded with the input chaining value.
  void rootBytes(std::uint8_t* out, std::size_t size) const {
    std::uint64_t outputBlock = 0;
    while (size > 0) {
      State v = compressRounds(inputValue, message, outputBlock, blockLength,
                               flags | kRoot);
      std::array<std::uint8_t, kBlockSize> bytes;
      for (std::size_t i = 0; i < 8; ++i) {
        storeLittleEndian(v[i] ^ v[i + 8], bytes.data() + 4 * i);
        storeLittleEndian(v[i + 8] ^ inputValue[i], bytes.data() + 32 + 4 * i);
      }
      std::size_t take = std::min(size, bytes.size());
      std::memcpy(out, bytes.data(), take);
      out += take;
      size -= take;
      ++outputBlock;
    }
  }
};

Output parentOutput(const Blake3::Words& left, const Blake3::Words& right,
                    const Blake3::Words& key, std::uint32_t flags) {
  Output output{key, {}, 0, kBlockSize, flags | kParent};
  std::copy(left.begin(), left.end(), output.message.begin());
  std::copy(right.begin(), right.end(), output.message.begin() + 8);
  return output;
}

Blake3::Words wordsOfKey(const std::uint8_t* key) {
  Blake3::Words words;
  for (std::size_t i = 0; i < 8; ++i) {
    words[i] = loadLittleEndian(key + 4 * i);
  }
  return words;
}

}  // namespace

Blake3::Blake3() : Blake3(kIv, 0) {}

Blake3::Blake3(const Words& key, std::uint32_t flags)
    : key_(key), flags_(flags), chunkValue_(key) {}

Blake3 Blake3::keyed(const std::array<std::uint8_t, 32>& key) {
  return Blake3(wordsOfKey(key.data()), kKeyedHash);
}

Blake3 Blake3::deriveKey(std::string_view context) {
  Blake3 contextHasher(kIv, kDeriveKeyContext);
  contextHasher.update(context.data(), context.size());
  Digest contextKey = contextHasher.finalize();
  return Blake3(wordsOfKey(contextKey.data()), kDeriveKeyMaterial);
}

void Blake3::compressChunkBlock(const std::uint8_t* block) {
  std::uint32_t flags = flags_ | (blocksCompressed_ == 0 ? kChunkStart : 0);
  chunkValue_ = compressToChainingValue(chunkValue_, loadBlock(block),
                                        chunkCounter_, kBlockSize, flags);
  ++blocksCompressed_;
}

void Blake3::finishChunk(const std::uint8_t* lastBlock) {
  std::uint32_t flags = flags_ | kChunkEnd;
  Words value = compressToChainingValue(chunkValue_, loadBlock(lastBlock),
                                        chunkCounter_, kBlockSize, flags);
  pushChunkValue(value);
  ++chunkCounter_;
  chunkValue_ = key_;
  blocksCompressed_ = 0;
  blockLength_ = 0;
}

// A complete chunk joins the tree: each trailing zero bit of the new chunk
// count is a pair of equal subtrees to merge into their parent. The
// chunk's own value waits until more input shows it is not the root.
void Blake3::pushChunkValue(Words value) {
  std::uint64_t chunks = chunkCounter_ + 1;
  while ((chunks & 1) == 0) {
    --stackLength_;
    value =
        parentOutput(stack_[stackLength_], value, key_, flags_).chainingValue();
    chunks >>= 1;
  }
  stack_[stackLength_++] = value;
}

void Blake3::update(const void* data, std::size_t size) {
  if (size == 0) return;
  const auto* input = static_cast<const std::uint8_t*>(data);
  // Top up a held-back block first; it is compressed only once more input
  // follows it.
  if (blockLength_ > 0) {
    std::size_t take = std::min(size, kBlockSize - blockLength_);
    std::memcpy(block_.data() + blockLength_, input, take);
    blockLength_ += take;
    input += take;
    size -= take;
    if (size == 0) return;
    if (blocksCompressed_ + 1 == kBlocksPerChunk) {
      finishChunk(block_.data());
    } else {
      compressChunkBlock(block_.data());
      blockLength_ = 0;
    }
  }
  // Whole blocks straight from the input while more follows each, and
  // from the start of a chunk whole chunks side by side while more input
  // follows them.
  while (size > kBlockSize) {
    if (blocksCompressed_ == 0 && size > kLanes * kChunkSize) {
      std::array<Words, kLanes> values;
      hashChunks(input, chunkCounter_, key_, flags_, values.data());
      for (const Words& value : values) {
        pushChunkValue(value);
        ++chunkCounter_;
      }
      input += kLanes * kChunkSize;
      size -= kLanes * kChunkSize;
    } else if (blocksCompressed_ + 1 == kBlocksPerChunk) {
      finishChunk(input);
      input += kBlockSize;
      size -= kBlockSize;
    } else {
      compressChunkBlock(input);
      input += kBlockSize;
      size -= kBlockSize;
    }
  }
  std::memcpy(block_.data(), input, size);
  blockLength_ = size;
}

void Blake3::finalizeXof(std::uint8_t* out, std::size_t size) const {
  Output output{
      chunkValue_,
      {},
      chunkCounter_,
      static_cast<std::uint32_t>(blockLength_),
      flags_ | kChunkEnd | (blocksCompressed_ == 0 ? kChunkStart : 0)};
  std::array<std::uint8_t, kBlockSize> padded{};
  std::memcpy(padded.data(), block_.data(), blockLength_);
  output.message = loadBlock(padded.data());
  for (std::size_t i = stackLength_; i-- > 0;) {
    output = parentOutput(stack_[i], output.chainingValue(), key_, flags_);
  }
  output.rootBytes(out, size);
}

Digest Blake3::finalize() const {
  Digest digest;
  finalizeXof(digest.data(), digest.size());
  return digest;
}

Digest blake3(const void* data, std::size_t size) {
  Blake3 hasher;
  hasher.update(data, size);
  return hasher.finalize();
}

}  // namespace korvalen::snapshot
