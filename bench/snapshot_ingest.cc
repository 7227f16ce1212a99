// The snapshot backup's ingest and restore paths as a program of their
// own, so that bench/snapshot_vs_restic_borg.sh can time them and read
// their peak memory beside restic and borg. The repository is opened (or
// created) as `backup create --backend plakar` does it, and standard input
// goes in as the one streamed file of a snapshot, as a dump does.
//
//   korvalen_snapshot_ingest generate BYTES SEED   dump-like bytes to stdout
//   korvalen_snapshot_ingest change SEED           stdin to stdout, 10 KiB
//                                                  rewritten in every MiB
//   korvalen_snapshot_ingest backup DIR CACHE      stdin into fs://DIR
//   korvalen_snapshot_ingest restore DIR CACHE TO  the newest snapshot to TO
//
// backup prints the snapshot's identifier and the bytes it stored.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "backup/plakar_context.h"
#include "backup/plakar_importer.h"
#include "backup/plakar_repository.h"
#include "config/environment_lookup.h"
#include "core/context.h"
#include "core/errno_error.h"

namespace {

using namespace korvalen;

// Standard input, as the pipe of a dump command is read.
class StandardInput final : public ReadCloser {
 public:
  Expected<std::size_t> read(char* buffer, std::size_t size) override {
    for (;;) {
      const ssize_t n = ::read(STDIN_FILENO, buffer, size);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return errnoError("read standard input", errno);
    }
  }
  Error close() override { return Error(); }
};

bool writeAll(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// What a database dump holds, section by section: table data as text rows
// (identifiers, names, times, free text, numbers) for most of it, and now
// and then binary contents: stored files that do not compress, and arrays
// of counters that do somewhat. No section repeats another.
class DumpGenerator {
 public:
  explicit DumpGenerator(std::uint64_t seed) : random_(seed) {}

  // Appends one section to `out`.
  void section(std::string& out) {
    if (random_() % 5 == 0) {
      binary(out, 64 * 1024 + random_() % (1024 * 1024));
    } else {
      text(out, 1024 * 1024 + random_() % (8 * 1024 * 1024));
    }
  }

 private:
  void text(std::string& out, std::size_t size) {
    static const char* const kWords[] = {
        "alpha",  "bravo",    "charlie", "delta",  "echo",    "foxtrot",
        "golf",   "hotel",    "india",   "juliet", "kilo",    "lima",
        "mike",   "november", "oscar",   "papa",   "quebec",  "romeo",
        "sierra", "tango",    "uniform", "victor", "whiskey", "xray",
        "yankee", "zulu"};
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789 ";
    const std::size_t end = out.size() + size;
    char line[512];
    int n = std::snprintf(line, sizeof line,
                          "COPY public.table_%u (id, name, created, note, "
                          "amount) FROM stdin;\n",
                          static_cast<unsigned>(table_++));
    out.append(line, static_cast<std::size_t>(n));
    while (out.size() < end) {
      n = std::snprintf(
          line, sizeof line, "%llu\t%s_%s\t2024-%02d-%02d %02d:%02d:%02d\t",
          static_cast<unsigned long long>(++row_), kWords[random_() % 26],
          kWords[random_() % 26], static_cast<int>(random_() % 12 + 1),
          static_cast<int>(random_() % 28 + 1),
          static_cast<int>(random_() % 24), static_cast<int>(random_() % 60),
          static_cast<int>(random_() % 60));
      out.append(line, static_cast<std::size_t>(n));
      const std::size_t note = 10 + random_() % 80;
      for (std::size_t i = 0; i < note; ++i) {
        out.push_back(kLetters[random_() % (sizeof kLetters - 1)]);
      }
      n = std::snprintf(line, sizeof line, "\t%llu.%02u\n",
                        static_cast<unsigned long long>(random_() % 100000),
                        static_cast<unsigned>(random_() % 100));
      out.append(line, static_cast<std::size_t>(n));
    }
    out.append("\\.\n\n");
  }

  void binary(std::string& out, std::size_t size) {
    const std::size_t end = out.size() + size;
    if (random_() % 2 == 0) {
      while (out.size() < end) {
        const std::uint64_t word = random_();
        out.append(reinterpret_cast<const char*>(&word), sizeof word);
      }
    } else {
      std::uint32_t counter = static_cast<std::uint32_t>(random_());
      while (out.size() < end) {
        counter += static_cast<std::uint32_t>(random_() % 16);
        out.append(reinterpret_cast<const char*>(&counter), sizeof counter);
      }
    }
  }

  std::mt19937_64 random_;
  std::uint64_t row_ = 0;
  unsigned table_ = 0;
};

int generate(std::uint64_t bytes, std::uint64_t seed) {
  DumpGenerator generator(seed);
  std::string buffer;
  std::uint64_t written = 0;
  while (written < bytes) {
    buffer.clear();
    generator.section(buffer);
    const std::size_t n = static_cast<std::size_t>(
        std::min<std::uint64_t>(buffer.size(), bytes - written));
    if (!writeAll(buffer.data(), n)) return 1;
    written += n;
  }
  return 0;
}

// One edit of 10 KiB at a random place in every MiB: about 1% of the
// bytes, spread over the whole stream, as rows updated here and there.
int change(std::uint64_t seed) {
  constexpr std::size_t kBlock = 1024 * 1024;
  constexpr std::size_t kEdit = 10 * 1024;
  std::mt19937_64 random(seed);
  std::vector<char> block(kBlock);
  for (;;) {
    std::size_t filled = 0;
    while (filled < kBlock) {
      const ssize_t n =
          ::read(STDIN_FILENO, block.data() + filled, kBlock - filled);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return 1;
      if (n == 0) break;
      filled += static_cast<std::size_t>(n);
    }
    if (filled == 0) return 0;
    if (filled > kEdit) {
      const std::size_t at = random() % (filled - kEdit);
      for (std::size_t i = 0; i < kEdit; ++i) {
        block[at + i] = static_cast<char>('a' + random() % 26);
      }
    }
    if (!writeAll(block.data(), filled)) return 1;
    if (filled < kBlock) return 0;
  }
}

struct Opened {
  std::unique_ptr<snapshot::Repository> repository;
  Error error;
};

// For a backup the repository is created when the location holds none;
// a restore only opens one.
Opened open(const Context& ctx, const std::string& dir,
            const std::string& cache, bool create) {
  PlakarConfig config;
  config.repoPath = "fs://" + dir;
  config.cacheDir = cache;
  const EnvironmentLookup environment = processEnvironment();
  Expected<snapshot::EngineContext> engine =
      initPlakarContext(config, environment);
  if (!engine) return {nullptr, engine.error()};
  Expected<std::unique_ptr<snapshot::Repository>> repository =
      create ? openOrCreateRepo(ctx, *engine, config, environment,
                                defaultSnapshotEngine())
             : openExistingRepo(ctx, *engine, config, environment,
                                defaultSnapshotEngine());
  if (!repository) return {nullptr, repository.error()};
  return {std::move(*repository), Error()};
}

int fail(const Error& err) {
  std::fprintf(stderr, "korvalen_snapshot_ingest: %s\n", err.message().c_str());
  return 1;
}

int backup(const std::string& dir, const std::string& cache) {
  const Context ctx = Context::background();
  Opened opened = open(ctx, dir, cache, true);
  if (!opened.repository) return fail(opened.error);
  const auto now = std::chrono::system_clock::now();
  StreamingImporter importer(
      "bench", "/dump.sql", streamedFileInfo("/dump.sql", 0, now),
      []() -> Expected<std::unique_ptr<ReadCloser>> {
        return std::unique_ptr<ReadCloser>(std::make_unique<StandardInput>());
      });
  Expected<std::unique_ptr<snapshot::SnapshotBuilder>> builder =
      opened.repository->newSnapshot(
          snapshot::SnapshotOptions{.name = "bench", .tags = {}});
  if (!builder) return fail(builder.error());
  if (Error err = (*builder)->backup(ctx, importer)) return fail(err);
  if (Error err = (*builder)->commit(ctx)) return fail(err);
  const snapshot::SnapshotHeader& header = (*builder)->header();
  std::printf("snapshot %s logical %llu stored %llu\n",
              snapshot::hexDigest(header.id).c_str(),
              static_cast<unsigned long long>(header.logicalSize),
              static_cast<unsigned long long>(header.storedSize));
  if (Error err = opened.repository->close()) return fail(err);
  return 0;
}

int restore(const std::string& dir, const std::string& cache,
            const std::string& to) {
  const Context ctx = Context::background();
  Opened opened = open(ctx, dir, cache, false);
  if (!opened.repository) return fail(opened.error);
  Expected<std::vector<snapshot::SnapshotHeader>> snapshots =
      opened.repository->listSnapshots(ctx);
  if (!snapshots) return fail(snapshots.error());
  if (snapshots->empty()) {
    return fail(makeError("the repository holds no snapshot"));
  }
  Expected<std::vector<std::string>> made =
      opened.repository->restore(ctx, snapshots->back().id, to);
  if (!made) return fail(made.error());
  if (Error err = opened.repository->close()) return fail(err);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "generate") {
    return generate(std::stoull(args[1]), std::stoull(args[2]));
  }
  if (args.size() == 2 && args[0] == "change") {
    return change(std::stoull(args[1]));
  }
  if (args.size() == 3 && args[0] == "backup") return backup(args[1], args[2]);
  if (args.size() == 4 && args[0] == "restore") {
    return restore(args[1], args[2], args[3]);
  }
  std::fputs(
      "usage: korvalen_snapshot_ingest generate BYTES SEED | change SEED |\n"
      "       backup DIR CACHE | restore DIR CACHE TO\n",
      stderr);
  return 2;
}
