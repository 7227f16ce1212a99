// Packing a bundle-sized tree: createTarball against GNU tar with gzip.
//
// The tree (1 GiB by default, KORVALEN_BENCH_PACK_MIB to change) is
// generated once into KORVALEN_BENCH_PACK_DIR (default
// /tmp/korvalen-pack-bench-<MiB>) and reused by later runs, so both
// benchmarks read it from the page cache. Each run is one pass; repeat
// with --benchmark_repetitions. See bench/README.md, section "Packing".
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archive/tarball.h"
#include "bundle_tree.h"

extern char** environ;

namespace korvalen::bench {
namespace {

namespace fs = std::filesystem;

std::uintmax_t treeMiB() {
  const char* text = std::getenv("KORVALEN_BENCH_PACK_MIB");
  return text != nullptr ? std::strtoull(text, nullptr, 10) : 1024;
}

fs::path benchDir() {
  const char* dir = std::getenv("KORVALEN_BENCH_PACK_DIR");
  if (dir != nullptr && *dir != '\0') return dir;
  return fmt::format("/tmp/korvalen-pack-bench-{}", treeMiB());
}

struct BenchTree {
  fs::path root;
  std::uintmax_t bytes = 0;
};

std::uintmax_t treeBytes(const fs::path& dir) {
  std::uintmax_t bytes = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) bytes += entry.file_size();
  }
  return bytes;
}

// The tree, generated on first use; a marker file makes reruns skip it.
const BenchTree& benchTree() {
  static const BenchTree tree = [] {
    fs::path dir = benchDir();
    fs::path marker = dir / ".generated-v1";
    if (!fs::exists(marker)) {
      fs::remove_all(dir / "bundle");
      generateBundleTree(dir, treeMiB() << 20);
      std::ofstream(marker) << "v1\n";
    }
    return BenchTree{dir, treeBytes(dir / "bundle")};
  }();
  return tree;
}

double cpuSeconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

int runCommand(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ)) {
    return -1;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void report(benchmark::State& state, const BenchTree& tree,
            const fs::path& archive, double cpu) {
  state.SetBytesProcessed(static_cast<std::int64_t>(tree.bytes) *
                          state.iterations());
  state.counters["archive_bytes"] = static_cast<double>(fs::file_size(archive));
  state.counters["cpu_s"] = cpu / static_cast<double>(state.iterations());
}

void PackingCreateTarball(benchmark::State& state) {
  const BenchTree& tree = benchTree();
  const fs::path archive = tree.root / "korvalen.tar.gz";
  const double cpuBefore = cpuSeconds(RUSAGE_SELF);
  for (auto _ : state) {
    // The archive must be a new file each time.
    state.PauseTiming();
    fs::remove(archive);
    state.ResumeTiming();
    Error err = createTarball(archive.string(), tree.root.string(), "bundle/");
    if (err) state.SkipWithError(err.message().c_str());
  }
  report(state, tree, archive, cpuSeconds(RUSAGE_SELF) - cpuBefore);
}

// GNU tar runs gzip (default level 6) as a second process.
void PackingGnuTarCzf(benchmark::State& state) {
  const BenchTree& tree = benchTree();
  const fs::path archive = tree.root / "gnu-tar.tar.gz";
  const double cpuBefore = cpuSeconds(RUSAGE_CHILDREN);
  for (auto _ : state) {
    if (runCommand({"tar", "-czf", archive.string(), "-C", tree.root.string(),
                    "bundle"}) != 0) {
      state.SkipWithError("tar -czf failed");
    }
  }
  report(state, tree, archive, cpuSeconds(RUSAGE_CHILDREN) - cpuBefore);
}

BENCHMARK(PackingCreateTarball)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(PackingGnuTarCzf)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace
}  // namespace korvalen::bench
