// A reproducible stand-in for a troubleshooting bundle, for the packing
// benchmarks: many log files of text lines, a few highly repetitive files,
// some poorly compressible ones and a crowd of small dumps.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace korvalen::bench {

// Same seed, same library: same bytes, so archive sizes are comparable
// between runs and machines.
class TreeRandom {
 public:
  explicit TreeRandom(std::uint64_t seed) : engine_(seed) {}
  std::uint64_t below(std::uint64_t bound) { return engine_() % bound; }
  std::uint64_t next() { return engine_(); }

 private:
  std::mt19937_64 engine_;
};

inline constexpr std::string_view kLevels[] = {"INFO",  "INFO", "INFO", "INFO",
                                               "DEBUG", "WARN", "ERROR"};
inline constexpr std::string_view kLoggers[] = {
    "korvalen.api.http",     "korvalen.worker.task",
    "prefect.flow_runs",     "neo4j.bolt",
    "rabbitmq.connection",   "redis.client",
    "korvalen.graph.ingest", "uvicorn.access"};
inline constexpr std::string_view kMessages[] = {
    "request completed method=GET path=/api/v1/graphs/{} status=200 "
    "duration_ms={}",
    "task {} finished state=COMPLETED retries=0 elapsed={}ms",
    "connection accepted from 10.42.{}.{}:5672",
    "ingested batch id={} nodes={} relationships=381",
    "cache miss key=session:{} ttl={}",
    "heartbeat ok worker=task-worker-{} queue_depth={}",
    "slow query took {}ms plan_id={}"};

inline std::string logLine(TreeRandom& random, std::uint64_t& clockMs) {
  clockMs += random.below(250);
  const std::uint64_t seconds = clockMs / 1000;
  std::string message =
      fmt::format(fmt::runtime(kMessages[random.below(std::size(kMessages))]),
                  random.below(100000), random.below(5000));
  return fmt::format("2026-07-02T{:02}:{:02}:{:02}.{:03}Z {:<5} [{}] {}\n",
                     seconds / 3600 % 24, seconds / 60 % 60, seconds % 60,
                     clockMs % 1000, kLevels[random.below(std::size(kLevels))],
                     kLoggers[random.below(std::size(kLoggers))], message);
}

inline std::string repetitiveLine(TreeRandom& random) {
  static constexpr std::string_view kTrace =
      "\tat org.neo4j.kernel.impl.transaction.log.PhysicalLogFile.flush("
      "PhysicalLogFile.java:212)\n";
  return random.below(50) == 0 ? "2026-07-02 WARN  checkpoint delayed\n"
                               : std::string(kTrace);
}

// Hex text from random bits: about half compressible, like ids and
// encoded payloads in event exports.
inline std::string opaqueLine(TreeRandom& random) {
  std::string line = "{\"event\":\"";
  for (int i = 0; i < 12; ++i) line += fmt::format("{:016x}", random.next());
  return line + "\"}\n";
}

template <typename MakeLine>
std::uintmax_t writeFileOfLines(const std::filesystem::path& path,
                                std::uintmax_t size, MakeLine makeLine) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  std::uintmax_t written = 0;
  while (written < size) {
    std::string line = makeLine();
    out << line;
    written += line.size();
  }
  return written;
}

// Writes about `totalBytes` below root/bundle and returns the bytes written.
inline std::uintmax_t generateBundleTree(const std::filesystem::path& root,
                                         std::uintmax_t totalBytes) {
  TreeRandom random(20260702);
  const std::filesystem::path bundle = root / "bundle";
  std::uintmax_t written = 0;
  std::uint64_t clockMs = 0;
  // A crowd of small dumps (about 2% of the volume).
  for (int i = 0; written < totalBytes / 50; ++i) {
    auto file = bundle / fmt::format("server/dump-{:04}.txt", i);
    written += writeFileOfLines(file, 1024 + random.below(8192),
                                [&] { return logLine(random, clockMs); });
  }
  // Highly repetitive logs (about 13%).
  for (int i = 0; written < totalBytes * 15 / 100; ++i) {
    auto file = bundle / fmt::format("database/debug-{}.log", i);
    written += writeFileOfLines(file, 32u << 20,
                                [&] { return repetitiveLine(random); });
  }
  // Poorly compressible exports (about 20%).
  for (int i = 0; written < totalBytes * 35 / 100; ++i) {
    auto file = bundle / fmt::format("task-manager/events-{}.json", i);
    written += writeFileOfLines(file, (8u << 20) + random.below(24u << 20),
                                [&] { return opaqueLine(random); });
  }
  // Service logs, the bulk (about 65%), in files of 64 KiB to 40 MiB.
  for (int i = 0; written < totalBytes; ++i) {
    auto file =
        bundle / fmt::format("logs/service-{}/replica-{}.log", i % 8, i / 8);
    std::uintmax_t size = (64u << 10) + random.below(40u << 20);
    size = std::min(size, totalBytes - written);
    written +=
        writeFileOfLines(file, size, [&] { return logLine(random, clockMs); });
  }
  return written;
}

}  // namespace korvalen::bench
