// Costs of the command executor against the bare system calls it wraps.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/log.h"
#include "exec/command_executor.h"
#include "exec/exec_read_closer.h"

extern char** environ;

namespace korvalen {
namespace {

constexpr std::size_t kReadBuffer = 256 * 1024;
constexpr long long kGiB = 1LL << 30;

// posix_spawnp of argv plus waitpid, nothing else: the floor for one run.
int spawnAndWait(std::vector<const char*> argv,
                 const posix_spawn_file_actions_t* actions = nullptr) {
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], actions, nullptr,
                   const_cast<char* const*>(argv.data()), environ) != 0) {
    return -1;
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

void BM_BareSpawnTrue(benchmark::State& state) {
  for (auto _ : state) {
    if (spawnAndWait({"true"}) != 0) state.SkipWithError("true failed");
  }
}
BENCHMARK(BM_BareSpawnTrue)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_RunCommandTrue(benchmark::State& state) {
  const CommandExecutor executor;
  for (auto _ : state) {
    CommandOutput out = executor.runCommand("true", {});
    if (out.error) state.SkipWithError(out.error.message().c_str());
  }
}
BENCHMARK(BM_RunCommandTrue)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_RunCommandContextTrue(benchmark::State& state) {
  const CommandExecutor executor;
  for (auto _ : state) {
    CommandOutput out = executor.runCommandContext(
        Context::background(), std::chrono::seconds(60), "true", {});
    if (out.error) state.SkipWithError(out.error.message().c_str());
  }
}
BENCHMARK(BM_RunCommandContextTrue)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// 1 GiB from `head -c 1G /dev/zero` through the shell's own pipe into
// `cat >/dev/null`: the plain-pipe throughput the executor is held to.
void BM_ShellPipeToCatGiB(benchmark::State& state) {
  for (auto _ : state) {
    if (spawnAndWait({"sh", "-c", "head -c 1G /dev/zero | cat >/dev/null"})) {
      state.SkipWithError("shell pipe failed");
    }
  }
  state.SetBytesProcessed(state.iterations() * kGiB);
}
BENCHMARK(BM_ShellPipeToCatGiB)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same bytes through a bare pipe read in this process with read(2):
// no executor, no poll, no watcher thread.
void BM_BarePipeReadGiB(benchmark::State& state) {
  std::vector<char> buffer(kReadBuffer);
  for (auto _ : state) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) state.SkipWithError("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    pid_t pid = -1;
    const char* argv[] = {"head", "-c", "1G", "/dev/zero", nullptr};
    posix_spawnp(&pid, "head", &actions, nullptr, const_cast<char**>(argv),
                 environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    long long total = 0;
    for (ssize_t n; (n = ::read(fds[0], buffer.data(), buffer.size())) > 0;) {
      total += n;
    }
    ::close(fds[0]);
    ::waitpid(pid, nullptr, 0);
    if (total != kGiB) state.SkipWithError("short read");
  }
  state.SetBytesProcessed(state.iterations() * kGiB);
}
BENCHMARK(BM_BarePipeReadGiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RunCommandPipeGiB(benchmark::State& state) {
  const CommandExecutor executor;
  std::vector<char> buffer(kReadBuffer);
  for (auto _ : state) {
    CommandPipe pipe =
        executor.runCommandPipe("head", {"-c", "1G", "/dev/zero"});
    if (pipe.error) state.SkipWithError(pipe.error.message().c_str());
    long long total = 0;
    for (;;) {
      Expected<std::size_t> n = pipe.reader->read(buffer.data(), buffer.size());
      if (!n || *n == 0) break;
      total += static_cast<long long>(*n);
    }
    Error err = pipe.wait();
    if (err || total != kGiB) state.SkipWithError("pipe run failed");
  }
  state.SetBytesProcessed(state.iterations() * kGiB);
}
BENCHMARK(BM_RunCommandPipeGiB)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same pipe behind ExecReadCloser with the 30-minute idle limit that
// streamed backups use: one short-lived reader thread per read.
void BM_ExecReadCloserGiB(benchmark::State& state) {
  const CommandExecutor executor;
  std::vector<char> buffer(kReadBuffer);
  for (auto _ : state) {
    CommandPipe pipe =
        executor.runCommandPipe("head", {"-c", "1G", "/dev/zero"});
    if (pipe.error) state.SkipWithError(pipe.error.message().c_str());
    ExecReadCloser stream(std::move(pipe.reader), std::move(pipe.wait), nullptr,
                          std::chrono::minutes(30), std::move(pipe.kill));
    long long total = 0;
    long long reads = 0;
    for (;; reads++) {
      Expected<std::size_t> n = stream.read(buffer.data(), buffer.size());
      if (!n || *n == 0) break;
      total += static_cast<long long>(*n);
    }
    Error err = stream.close();
    if (err || total != kGiB) state.SkipWithError("stream failed");
    state.counters["reads"] = static_cast<double>(reads);
  }
  state.SetBytesProcessed(state.iterations() * kGiB);
}
BENCHMARK(BM_ExecReadCloserGiB)->Unit(benchmark::kMillisecond)->UseRealTime();

// A line "VmRSS:  1234 kB" of /proc/self/status, in KiB.
long statusKiB(const std::string& key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(key + ":", 0) == 0)
      return std::stol(line.substr(key.size() + 1));
  }
  return -1;
}

// Restarts the peak (VmHWM) at the current RSS, so that each repetition
// reports its own peak rather than the process's earliest one.
void resetPeakRss() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

// One million short lines, each logged (to /dev/null) and kept. The peak
// RSS growth shows that memory follows the kept standard output (about
// 6.9 MB here), not the number of lines or the logging.
void BM_RunCommandWithStreamMillionLines(benchmark::State& state) {
  const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  log::setOutputForTesting(devNull, false);
  const CommandExecutor executor;
  resetPeakRss();
  const long rssBefore = statusKiB("VmRSS");
  std::size_t kept = 0;
  for (auto _ : state) {
    CommandOutput out = executor.runCommandWithStream("seq", {"1000000"});
    if (out.error) state.SkipWithError(out.error.message().c_str());
    kept = out.output.size();
  }
  state.counters["peak_rss_growth_KiB"] =
      static_cast<double>(statusKiB("VmHWM") - rssBefore);
  state.counters["kept_stdout_KiB"] = static_cast<double>(kept / 1024);
  state.counters["lines_per_second"] =
      benchmark::Counter(1e6 * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
  log::resetForTesting();
  ::close(devNull);
}
BENCHMARK(BM_RunCommandWithStreamMillionLines)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace korvalen
