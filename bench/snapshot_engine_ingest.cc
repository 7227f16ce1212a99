// The snapshot engine on its own, for measuring ingest and restore speed
// and peak memory in a process of its own (see snapshot_engine_ingest.sh):
//
//   korvalen_snapshot_engine_ingest generate BYTES SEED [CHANGE_PERCENT]
//       writes BYTES of dump-like text to standard output; with
//       CHANGE_PERCENT, that share of the bytes is changed in places
//       spread over the stream (one every MiB)
//   korvalen_snapshot_engine_ingest ingest REPO_DIR CACHE_DIR
//       backs standard input up as /prefect.dump into the fs:// repository
//       (created when absent)
//   korvalen_snapshot_engine_ingest restore REPO_DIR CACHE_DIR TARGET_DIR
//       restores the newest snapshot under TARGET_DIR
//
// ingest and restore print bytes, seconds, MB/s, stored bytes and the
// process's peak resident set size.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "snapshot/snapshot_repository.h"

namespace {

using namespace korvalen;
using namespace korvalen::snapshot;

// Returns the high-water mark of this process's resident memory so far, as getrusage reports it in
// ru_maxrss (KiB on Linux), which matches the peak_rss_kib label in the printed results.
long peakRssKib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Prints the message on its own line to standard error and returns 1, so callers can write `return
// fail(...)` to end with exit status 1.
int fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  return 1;
}

// Fast, deterministic text shaped like a plain database dump.
int generate(std::uint64_t bytes, std::uint64_t seed, double changePercent) {
  // The state is a xorshift generator (shifts 13, 7, 17). A zero state would only ever yield
  // zeros, so the +1 keeps seed 0 from starting there: seed 0 gives state 1.
  std::uint64_t state = seed * 0x9e3779b97f4a7c15ull + 1;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  // Words are picked with next() % 8, so this table must hold exactly eight entries.
  static const char* const kWords[] = {"alpha",  "task",   "flow",  "COMPLETED",
                                       "FAILED", "worker", "queue", "\\N"};
  // For example, CHANGE_PERCENT 1 gives 1048576 * 1 / 100 = 10485.76, which truncates to 10485
  // changed bytes in each MiB.
  constexpr std::uint64_t kMiB = 1 << 20;
  // Changed bytes per MiB, at a place inside each MiB that moves.
  const auto changedPerMiB =
      static_cast<std::uint64_t>(kMiB * changePercent / 100);
  // The block is reused for every MiB; clear() keeps its capacity, so there is no reallocation per
  // block.
  std::string block;
  std::uint64_t written = 0;
  std::uint64_t mib = 0;
  while (written < bytes) {
    block.clear();
    // Whole lines are appended until the block reaches a MiB, which can overshoot by part of one
    // line. The resize below trims the block to exactly kMiB, so the last line may be cut midway.
    while (block.size() < kMiB) {
      char line[96];
      const int n = std::snprintf(
          line, sizeof line, "%llu\t%s\t%llu\t%s\n",
          static_cast<unsigned long long>(next() >> 20), kWords[next() % 8],
          static_cast<unsigned long long>(next() % 100000), kWords[next() % 8]);
      block.append(line, static_cast<std::size_t>(n));
    }
    block.resize(kMiB);
    if (changedPerMiB > 0) {
      // The offset moves with the block number. With 10485 changed bytes, block 1 gives 32436224 %
      // 1038091 = 255403. Taking the modulus by kMiB - changedPerMiB keeps at + changedPerMiB
      // within the block.
      const std::uint64_t at = (mib * 7919 * 4096) % (kMiB - changedPerMiB);
      // XOR with a nonzero byte changes every byte it touches, so each byte in the range differs
      // from the unchanged stream.
      for (std::uint64_t i = 0; i < changedPerMiB; ++i) block[at + i] ^= 0x5a;
    }
    mib++;
    // The final block may be partial. For BYTES of 2.5 MiB, the third block writes only its first
    // 512 KiB.
    const std::size_t size = static_cast<std::size_t>(
        std::min<std::uint64_t>(kMiB, bytes - written));
    std::size_t done = 0;
    // The loop resumes after short writes and EINTR; any other write error ends the program with
    // status 1.
    while (done < size) {
      const ssize_t n = ::write(1, block.data() + done, size - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return 1;
      }
      done += static_cast<std::size_t>(n);
    }
    written += size;
  }
  return 0;
}

// Reads file descriptor 0 directly and retries on EINTR. A read of 0 bytes is passed back as 0, as
// read(2) reports end of input.
class StdinStream final : public ReadCloser {
 public:
  Expected<std::size_t> read(char* buffer, std::size_t size) override {
    for (;;) {
      const ssize_t n = ::read(0, buffer, size);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return makeError("read standard input failed");
    }
  }
  // Nothing is released, so descriptor 0 stays open.
  Error close() override { return Error(); }
};

// The importer hands the sink the root directory first, then the one file. The first error from
// the sink stops the import and is returned.
class StdinImporter final : public Importer {
 public:
  std::string origin() const override { return "bench"; }
  std::string type() const override { return "korvalen"; }
  std::string root() const override { return "/"; }
  Error ping(const Context&) override { return Error(); }
  Error close(const Context&) override { return Error(); }
  Error import(const Context&,
               const std::function<Error(ImportRecord)>& sink) override {
    const auto now = std::chrono::system_clock::now();
    // The directory record has no opener. The file record's opener creates a new StdinStream each
    // time it is called.
    ImportRecord root{"/", {"/", S_IFDIR | 0755, 0, now}, nullptr};
    if (Error err = sink(std::move(root))) return err;
    ImportRecord file{"/prefect.dump",
                      {"/prefect.dump", S_IFREG | 0644, 0, now},
                      []() -> Expected<std::unique_ptr<ReadCloser>> {
                        return std::unique_ptr<ReadCloser>(new StdinStream());
                      }};
    return sink(std::move(file));
  }
};

// Tries to open the repository first and creates one only when the error is noRepositoryError. Any
// other failure is returned unchanged.
Expected<std::unique_ptr<Repository>> repositoryAt(const std::string& dir,
                                                   const std::string& cache) {
  EngineContext engine;
  engine.cacheDir = cache;
  const StoreConfig store = {{"location", "fs://" + dir}};
  const Context ctx = Context::background();
  Expected<std::unique_ptr<Repository>> repo =
      openRepository(ctx, engine, store);
  if (!repo && isError(repo.error(), noRepositoryError())) {
    return createRepository(ctx, engine, store);
  }
  return repo;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
      .count();
}

// Timing starts after the repository and builder exist, so it covers only backup and commit. The
// header is read after commit. Throughput uses decimal megabytes (1e6 bytes).
int ingest(const std::string& dir, const std::string& cache) {
  Expected<std::unique_ptr<Repository>> repo = repositoryAt(dir, cache);
  if (!repo) return fail(repo.error().message());
  Expected<std::unique_ptr<SnapshotBuilder>> builder =
      (*repo)->newSnapshot({"bench", {}});
  if (!builder) return fail(builder.error().message());
  StdinImporter importer;
  const auto start = std::chrono::steady_clock::now();
  if (Error err = (*builder)->backup(Context::background(), importer)) {
    return fail(err.message());
  }
  if (Error err = (*builder)->commit(Context::background())) {
    return fail(err.message());
  }
  const double seconds = secondsSince(start);
  const SnapshotHeader& header = (*builder)->header();
  std::printf(
      "ingest bytes=%llu seconds=%.2f mb_per_s=%.1f stored_bytes=%llu "
      "peak_rss_kib=%ld\n",
      static_cast<unsigned long long>(header.logicalSize), seconds,
      static_cast<double>(header.logicalSize) / 1e6 / seconds,
      static_cast<unsigned long long>(header.storedSize), peakRssKib());
  // close() returns an Error that tests true on failure, which turns into exit status 1 after the
  // figures are already printed.
  return (*repo)->close() ? 1 : 0;
}

// Restores the last header that listSnapshots returns. The reported byte count is that header's
// logicalSize, not a count taken during the restore.
int restore(const std::string& dir, const std::string& cache,
            const std::string& target) {
  Expected<std::unique_ptr<Repository>> repo = repositoryAt(dir, cache);
  if (!repo) return fail(repo.error().message());
  Expected<std::vector<SnapshotHeader>> list =
      (*repo)->listSnapshots(Context::background());
  if (!list) return fail(list.error().message());
  if (list->empty()) return fail("no snapshot");
  const auto start = std::chrono::steady_clock::now();
  Expected<std::vector<std::string>> made =
      (*repo)->restore(Context::background(), list->back().id, target);
  if (!made) return fail(made.error().message());
  const double seconds = secondsSince(start);
  const std::uint64_t bytes = list->back().logicalSize;
  std::printf(
      "restore bytes=%llu seconds=%.2f mb_per_s=%.1f peak_rss_kib=%ld\n",
      static_cast<unsigned long long>(bytes), seconds,
      static_cast<double>(bytes) / 1e6 / seconds, peakRssKib());
  return (*repo)->close() ? 1 : 0;
}

}  // namespace

// Usage errors exit with status 2. generate accepts extra arguments beyond the fourth and ignores
// them, while ingest and restore need exact counts.
int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 3 && args[0] == "generate") {
    // Numbers are not checked, so text that does not parse becomes 0. A missing CHANGE_PERCENT is
    // 0, which leaves the stream unchanged.
    return generate(
        std::strtoull(args[1].c_str(), nullptr, 10),
        std::strtoull(args[2].c_str(), nullptr, 10),
        args.size() > 3 ? std::strtod(args[3].c_str(), nullptr) : 0);
  }
  if (args.size() == 3 && args[0] == "ingest") return ingest(args[1], args[2]);
  if (args.size() == 4 && args[0] == "restore") {
    return restore(args[1], args[2], args[3]);
  }
  std::fprintf(stderr,
               "usage: %s generate BYTES SEED [CHANGE_PERCENT] | ingest REPO "
               "CACHE | restore REPO CACHE TARGET\n",
               argv[0]);
  return 2;
}
