// Speed of the snapshot engine's per-byte stages, each on its own: BLAKE3
// (beside OpenSSL's SHA-256, the other hash the tool carries), FastCDC
// chunking, and zstd compression of chunks with the codec's kept contexts
// (beside a fresh context per chunk). Built as korvalen_snapshot_bench;
// the figures are in bench/README.md.
#include <benchmark/benchmark.h>

#include <zstd.h>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/sha256.h"
#include "snapshot/blake3.h"
#include "snapshot/fastcdc.h"
#include "snapshot/zstd_codec.h"

namespace {

using namespace korvalen;
using namespace korvalen::snapshot;

const std::string& randomBytes() {
  static const std::string bytes = [] {
    std::mt19937_64 random(1);
    std::string out(256 << 20, '\0');
    for (std::size_t i = 0; i + 8 <= out.size(); i += 8) {
      std::uint64_t word = random();
      std::memcpy(out.data() + i, &word, 8);
    }
    return out;
  }();
  return bytes;
}

// Text shaped like a plain database dump: rows of an identifier, words, a
// date, a number and a hexadecimal key.
const std::string& dumpText() {
  static const std::string text = [] {
    static const char* const kWords[] = {"alpha", "bravo",   "charlie", "delta",
                                         "echo",  "foxtrot", "golf",    "hotel",
                                         "india", "juliet",  "kilo",    "lima"};
    std::mt19937_64 random(2);
    std::string out;
    out.reserve((64 << 20) + 512);
    for (std::uint64_t id = 1; out.size() < (64u << 20); ++id) {
      char line[128];
      int n = std::snprintf(
          line, sizeof line, "%llu\t%s_%s\t2024-%02d-%02d\t%llu\t",
          static_cast<unsigned long long>(id), kWords[random() % 12],
          kWords[random() % 12], static_cast<int>(random() % 12 + 1),
          static_cast<int>(random() % 28 + 1),
          static_cast<unsigned long long>(random() % 1000000));
      out.append(line, static_cast<std::size_t>(n));
      for (int w = static_cast<int>(random() % 30) + 3; w > 0; --w) {
        out += kWords[random() % 12];
        out += ' ';
      }
      for (int i = 0; i < 8; ++i) out += "0123456789abcdef"[random() % 16];
      out += '\n';
    }
    out.resize(64 << 20);
    return out;
  }();
  return text;
}

void BM_Blake3(benchmark::State& state) {
  const std::string& data = randomBytes();
  const auto size = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(blake3(data.data(), size));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Blake3)->Arg(8 << 10)->Arg(1 << 20)->Arg(256 << 20)->UseRealTime();

void BM_Sha256(benchmark::State& state) {
  const std::string& data = randomBytes();
  const auto size = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    Expected<Sha256> hash = Sha256::start();
    if (!hash) {
      state.SkipWithError(hash.error().message().c_str());
      break;
    }
    consumeError(hash->add(std::string_view(data.data(), size)));
    benchmark::DoNotOptimize(hash->finish());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Sha256)->Arg(8 << 10)->Arg(1 << 20)->Arg(256 << 20)->UseRealTime();

// The whole 256 MiB of random bytes cut with the default sizes, handed
// over as one buffer.
void BM_FastCdc(benchmark::State& state) {
  const std::string& data = randomBytes();
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
  std::size_t chunks = 0;
  for (auto _ : state) {
    FastCdc chunker;
    chunks = 0;
    for (std::size_t offset = 0; offset < data.size(); ++chunks) {
      offset += chunker.nextCut(bytes + offset, data.size() - offset, true);
    }
    benchmark::DoNotOptimize(chunks);
  }
  state.counters["chunks"] = static_cast<double>(chunks);
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(data.size()));
}
BENCHMARK(BM_FastCdc)->UseRealTime();

// Chunking and hashing together: the engine's work per byte before
// compression, on the dump text.
void BM_FastCdcAndBlake3(benchmark::State& state) {
  const std::string& data = dumpText();
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
  for (auto _ : state) {
    FastCdc chunker;
    for (std::size_t offset = 0; offset < data.size();) {
      std::size_t length =
          chunker.nextCut(bytes + offset, data.size() - offset, true);
      benchmark::DoNotOptimize(blake3(bytes + offset, length));
      offset += length;
    }
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(data.size()));
}
BENCHMARK(BM_FastCdcAndBlake3)->UseRealTime();

// The dump text compressed in 8 KiB pieces (the average chunk) at the
// level given; the counter is the compression ratio.
void BM_ZstdCompressChunks(benchmark::State& state) {
  const std::string& data = dumpText();
  const auto level = static_cast<int>(state.range(0));
  constexpr std::size_t kChunk = 8 << 10;
  ZstdCodec codec(level);
  std::string frame;
  std::size_t stored = 0;
  for (auto _ : state) {
    stored = 0;
    for (std::size_t offset = 0; offset < data.size(); offset += kChunk) {
      if (Error err = codec.compress(data.substr(offset, kChunk), frame)) {
        state.SkipWithError(err.message().c_str());
        return;
      }
      stored += frame.size();
    }
  }
  state.counters["ratio"] = static_cast<double>(data.size()) / stored;
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(data.size()));
}
BENCHMARK(BM_ZstdCompressChunks)->Arg(1)->Arg(3)->UseRealTime();

// The same at level 3 with ZSTD_compress, which makes and frees a context
// for every chunk.
void BM_ZstdCompressChunksFreshContext(benchmark::State& state) {
  const std::string& data = dumpText();
  constexpr std::size_t kChunk = 8 << 10;
  std::string frame(ZSTD_compressBound(kChunk), '\0');
  for (auto _ : state) {
    for (std::size_t offset = 0; offset < data.size(); offset += kChunk) {
      benchmark::DoNotOptimize(ZSTD_compress(frame.data(), frame.size(),
                                             data.data() + offset, kChunk, 3));
    }
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(data.size()));
}
BENCHMARK(BM_ZstdCompressChunksFreshContext)->UseRealTime();

void BM_ZstdDecompressChunks(benchmark::State& state) {
  const std::string& data = dumpText();
  constexpr std::size_t kChunk = 8 << 10;
  ZstdCodec codec;
  std::vector<std::string> frames;
  for (std::size_t offset = 0; offset < data.size(); offset += kChunk) {
    std::string frame;
    if (Error err = codec.compress(data.substr(offset, kChunk), frame)) {
      state.SkipWithError(err.message().c_str());
      return;
    }
    frames.push_back(std::move(frame));
  }
  std::string content;
  for (auto _ : state) {
    for (const std::string& frame : frames) {
      if (Error err = codec.decompress(frame, kChunk, content)) {
        state.SkipWithError(err.message().c_str());
        return;
      }
    }
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(data.size()));
}
BENCHMARK(BM_ZstdDecompressChunks)->UseRealTime();

}  // namespace
