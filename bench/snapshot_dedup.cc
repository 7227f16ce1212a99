// How much a second backup of a changed dump stores, by chunk size: the
// measurement behind the default chunk sizes (snapshot/fastcdc.h). A
// 64 MiB text shaped like a plain database dump is changed in 1% of its
// bytes, in scattered edits of one length, and the bytes of the chunks
// the changed text has and the original has not are counted (before
// compression); also with one edit in every MiB. Prints a Markdown
// table; bench/README.md has the figures.
//
//   korvalen_snapshot_dedup
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "snapshot/blake3.h"
#include "snapshot/fastcdc.h"

namespace {

using namespace korvalen::snapshot;

constexpr std::size_t kDumpSize = 64 << 20;

// Rows of an identifier, two words, a date and time, and free text.
std::string dumpText() {
  static const char* const kWords[] = {"alpha", "bravo",   "charlie", "delta",
                                       "echo",  "foxtrot", "golf",    "hotel",
                                       "india", "juliet",  "kilo",    "lima"};
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789 ";
  std::mt19937_64 random(1);
  std::string text;
  text.reserve(kDumpSize + 1024);
  for (std::uint64_t id = 1; text.size() < kDumpSize; ++id) {
    char line[256];
    int n = std::snprintf(
        line, sizeof line, "%llu\t%s_%s\t2024-%02d-%02d %02d:%02d:%02d\t",
        static_cast<unsigned long long>(id), kWords[random() % 12],
        kWords[random() % 12], static_cast<int>(random() % 12 + 1),
        static_cast<int>(random() % 28 + 1), static_cast<int>(random() % 24),
        static_cast<int>(random() % 60), static_cast<int>(random() % 60));
    text.append(line, static_cast<std::size_t>(n));
    for (int i = 20 + static_cast<int>(random() % 200); i > 0; --i) {
      text += kLetters[random() % 37];
    }
    text += '\n';
  }
  text.resize(kDumpSize);
  return text;
}

struct Chunk {
  Digest digest;
  std::size_t length;
};

std::vector<Chunk> chunksOf(const std::string& text, const ChunkSizes& sizes) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  FastCdc chunker(sizes);
  std::vector<Chunk> chunks;
  for (std::size_t offset = 0; offset < text.size();) {
    std::size_t length =
        chunker.nextCut(bytes + offset, text.size() - offset, true);
    chunks.push_back({blake3(bytes + offset, length), length});
    offset += length;
  }
  return chunks;
}

// 1% of the bytes changed, in edits of `editLength` at random places.
std::string edited(std::string text, std::size_t editLength) {
  std::mt19937_64 random(7);
  for (std::size_t edit = 0; edit < text.size() / 100 / editLength; ++edit) {
    std::size_t at = random() % (text.size() - editLength);
    for (std::size_t i = 0; i < editLength; ++i) {
      text[at + i] = static_cast<char>(text[at + i] ^ (1 + random() % 200));
    }
  }
  return text;
}

// 1% of the bytes changed, one edit in every MiB at a random place in it.
std::string editedEveryMiB(std::string text) {
  constexpr std::size_t kMiB = 1 << 20;
  constexpr std::size_t kEdit = kMiB / 100;
  std::mt19937_64 random(8);
  for (std::size_t mib = 0; mib + kMiB <= text.size(); mib += kMiB) {
    std::size_t at = mib + random() % (kMiB - kEdit);
    for (std::size_t i = 0; i < kEdit; ++i) {
      text[at + i] = static_cast<char>(text[at + i] ^ 0x5a);
    }
  }
  return text;
}

}  // namespace

int main() {
  const std::vector<ChunkSizes> sizes = {
      {2 << 10, 8 << 10, 64 << 10},      {4 << 10, 16 << 10, 128 << 10},
      {8 << 10, 32 << 10, 256 << 10},    {16 << 10, 64 << 10, 512 << 10},
      {32 << 10, 128 << 10, 1024 << 10}, {512 << 10, 1024 << 10, 8192 << 10}};
  const std::string original = dumpText();
  std::vector<std::set<Digest>> known;
  std::printf("| Edits of |");
  for (const ChunkSizes& size : sizes) {
    std::printf(" avg %zu KiB |", size.average >> 10);
    std::set<Digest> digests;
    for (const Chunk& chunk : chunksOf(original, size)) {
      digests.insert(chunk.digest);
    }
    known.push_back(std::move(digests));
  }
  std::printf("\n|---|");
  for (std::size_t i = 0; i < sizes.size(); ++i) std::printf("---|");
  std::printf("\n");
  struct Change {
    std::string name;
    std::string text;
  };
  std::vector<Change> changes;
  for (std::size_t editLength : {1 << 10, 4 << 10, 16 << 10, 256 << 10}) {
    changes.push_back({std::to_string(editLength >> 10) + " KiB at random",
                       edited(original, editLength)});
  }
  changes.push_back({"10 KiB in every MiB", editedEveryMiB(original)});
  for (const Change& change : changes) {
    std::printf("| %s |", change.name.c_str());
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      std::set<Digest> stored = known[i];
      std::size_t newBytes = 0;
      for (const Chunk& chunk : chunksOf(change.text, sizes[i])) {
        if (stored.insert(chunk.digest).second) newBytes += chunk.length;
      }
      std::printf(" %.1f%% |", 100.0 * newBytes / change.text.size());
    }
    std::printf("\n");
  }
  return 0;
}
