// Checksums of backup files: calculateSHA256 against sha256sum on the same
// file, both reading it from the page cache.
//
// The file (1 GiB by default, KORVALEN_BENCH_SHA_MIB to change) is
// generated once at KORVALEN_BENCH_SHA_FILE (default
// /tmp/korvalen-sha-bench-<MiB>.bin) and reused. See bench/README.md,
// section "Backup checksums".
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "backup/checksums.h"

extern char** environ;

namespace korvalen::bench::checksum {

std::uintmax_t fileMiB() {
  const char* text = std::getenv("KORVALEN_BENCH_SHA_MIB");
  return text != nullptr ? std::strtoull(text, nullptr, 10) : 1024;
}

// Incompressible bytes, like a database dump after compression.
const std::string& benchFile() {
  static const std::string path = [] {
    const char* configured = std::getenv("KORVALEN_BENCH_SHA_FILE");
    std::string file =
        configured != nullptr && *configured != '\0'
            ? configured
            : "/tmp/korvalen-sha-bench-" + std::to_string(fileMiB()) + ".bin";
    const std::uintmax_t size = fileMiB() << 20;
    std::error_code ignored;
    if (std::filesystem::file_size(file, ignored) != size) {
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      std::vector<std::uint64_t> block(1 << 17);
      std::uint64_t state = 0x9E3779B97F4A7C15ull;
      for (std::uintmax_t written = 0; written < size;
           written += block.size() * 8) {
        for (std::uint64_t& word : block) {
          state ^= state << 13;
          state ^= state >> 7;
          state ^= state << 17;
          word = state;
        }
        out.write(reinterpret_cast<const char*>(block.data()),
                  static_cast<std::streamsize>(block.size() * 8));
      }
    }
    return file;
  }();
  return path;
}

void ChecksumCalculateSHA256(benchmark::State& state) {
  const std::string& file = benchFile();
  for (auto _ : state) {
    Expected<std::string> digest = calculateSHA256(file);
    if (!digest) state.SkipWithError(digest.error().message().c_str());
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(fileMiB() << 20));
}

void ChecksumSha256sum(benchmark::State& state) {
  const std::string& file = benchFile();
  for (auto _ : state) {
    std::vector<char*> argv = {const_cast<char*>("sha256sum"),
                               const_cast<char*>(file.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) !=
        0) {
      state.SkipWithError("cannot start sha256sum");
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    waitpid(pid, &status, 0);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(fileMiB() << 20));
}

BENCHMARK(ChecksumCalculateSHA256)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(ChecksumSha256sum)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace korvalen::bench::checksum
