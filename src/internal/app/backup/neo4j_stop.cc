#include "backup/neo4j_stop.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <memory>
#include <vector>

#include "core/ascii_case.h"
#include "core/errno_error.h"
#include "core/log.h"
#include "core/quoted_text.h"
#include "core/text_trim.h"
#include "embedded/watchdog_executables.h"

namespace korvalen {
namespace {

constexpr const char* kDatabase = "database";

bool isDecimal(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

Error writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errnoError("write", errno);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return Error();
}

// The state of /proc/<pid>/status ("T (stopped)" when frozen), for a pid
// that readNeo4jPID checked. The tab after "State:" is the character
// itself: a POSIX sed need not read "\t".
Command processStateQuery(const std::string& pid) {
  return {"sh", "-c",
          fmt::format("sed -n 's/^State:\t//p' /proc/{}/status", pid)};
}

// As processStateQuery, but "gone" for a process that no longer exists:
// after a SIGCONT, Neo4j finishes its exit, and a container whose main
// process ends kills every process in it, so the exec that carried the
// signal may itself report 137. A process that is gone needs no SIGCONT.
Command resumeStateQuery(const std::string& pid) {
  return {"sh", "-c",
          "[ -e \"/proc/$1\" ] || { echo gone; exit 0; }; "
          "sed -n 's/^State:\t//p' \"/proc/$1/status\"",
          "sh", pid};
}

// A pid that may go into a command: decimal, and neither 0 (the process
// group) nor 1 (the container's init).
bool isSignallablePid(const std::string& pid) {
  return isDecimal(pid) && pid.size() < 10 && std::stol(pid) > 1;
}

// Ends a watchdog that still waits in the container: after a failed stop
// it would otherwise freeze Neo4j at its next shutdown, long after the
// backup gave up. The pid file may be stale or wrong, so the process is
// killed only when its command line shows it is the watchdog, checked in
// the same container call.
void endWatchdog(KorvalenOps& ops, CleanupGuard& cleanup) {
  std::unique_ptr<SignalScope> shield = cleanup.shield();
  const Duration limit = cleanup.timings().cleanupCallLimit;
  CommandOutput recorded =
      ops.exec(cleanup.context(), limit, kDatabase, {"cat", kWatchdogPidPath});
  const std::string pid = trimSpace(recorded.output);
  if (recorded.error || !isSignallablePid(pid)) {
    log::warn("Could not find the Neo4j stop watchdog's process to end it: " +
              (recorded.error
                   ? recorded.error.message()
                   : "no valid process id recorded: " + quoteText(pid)));
    return;
  }
  // The pid and the path are the script's parameters, never its text. An
  // ended watchdog (no such process, or a zombie without a command line)
  // is what we want; any other process is left alone with status 3.
  const std::string script =
      "command=$(tr '\\000' ' ' 2>/dev/null <\"/proc/$1/cmdline\") || exit 0\n"
      "case \"$command\" in\n"
      "  \"$2 \"*) kill -KILL \"$1\" ;;\n"
      "  '') exit 0 ;;\n"
      "  *) exit 3 ;;\n"
      "esac";
  CommandOutput killed =
      ops.exec(cleanup.context(), limit, kDatabase,
               {"sh", "-c", script, "sh", pid, kWatchdogPath});
  if (killed.error) {
    log::warn(fmt::format("Did not end the Neo4j stop watchdog (pid {}): {}",
                          pid, killed.error.message()));
  }
}

// Whole seconds after which a watchdog that is still waiting gives up
// without signalling: past the ready wait and the stop wait, so that it
// never gives up while the tool still counts on it, and a minute more. A
// tool that died hard (SIGKILL, a crashed client host) thus cannot leave it
// behind to freeze Neo4j at some later shutdown.
std::string watchdogDeadline(const BackupTimings& timings) {
  const Duration total = timings.watchdogReadyLimit + timings.neo4jStopLimit +
                         std::chrono::seconds(60);
  return std::to_string(std::chrono::ceil<std::chrono::seconds>(total).count());
}

// One try of the resume: false while the process still needs SIGCONT.
bool resumedOnce(KorvalenOps& ops, CleanupGuard& cleanup,
                 const std::string& pid, Error& failure) {
  const Duration limit = cleanup.timings().cleanupCallLimit;
  CommandOutput state =
      ops.exec(cleanup.context(), limit, kDatabase, resumeStateQuery(pid));
  const std::string letter = trimSpace(state.output);
  // Anything but a stopped process (a running one, or "gone") needs no
  // SIGCONT; an unreadable state gets one all the same.
  if (!state.error && !letter.empty() && !letter.starts_with('T')) return true;
  CommandOutput resumed =
      ops.exec(cleanup.context(), limit, kDatabase, {"kill", "-CONT", pid});
  if (!resumed.error) return true;
  failure = resumed.error;
  return false;
}

}  // namespace

Expected<std::string> readNeo4jPID(KorvalenOps& ops, const Context& ctx) {
  CommandOutput out = ops.exec(ctx, kDatabase, {"cat", kNeo4jPidFile});
  if (out.error) return wrapError(out.error, "failed to read neo4j pid file");
  const std::string pid = trimSpace(out.output);
  if (pid.empty()) return makeError("neo4j pid file is empty");
  long long value = 0;
  auto [end, failure] =
      std::from_chars(pid.data(), pid.data() + pid.size(), value);
  if (failure != std::errc() || end != pid.data() + pid.size() ||
      !isDecimal(pid)) {
    return errorf("invalid pid {}: not a decimal process id", quoteText(pid));
  }
  // Zero and one are no Neo4j: signalling them would reach a process group
  // or the container's init.
  if (value <= 1) {
    return errorf("invalid pid {}: not a Neo4j process id", quoteText(pid));
  }
  return pid;
}

Expected<std::string> detectNeo4jArchitecture(KorvalenOps& ops,
                                              const Context& ctx) {
  CommandOutput out = ops.exec(ctx, kDatabase, {"uname", "-m"});
  if (out.error) {
    return wrapError(out.error, "failed to detect neo4j architecture");
  }
  std::string arch = trimSpace(out.output);
  if (arch.empty()) return makeError("empty architecture string");
  return arch;
}

Expected<std::string_view> selectWatchdogBinary(const std::string& arch) {
  const std::string lowered = asciiLower(arch);
  if (lowered == "amd64" || lowered == "x86_64") {
    return watchdogExecutable(WatchdogArchitecture::kAmd64);
  }
  if (lowered == "arm64" || lowered == "aarch64") {
    return watchdogExecutable(WatchdogArchitecture::kArm64);
  }
  return errorf("unsupported architecture for watchdog: {}", arch);
}

Expected<LocalWatchdog> LocalWatchdog::write(const std::string& tempDir,
                                             std::string_view bytes) {
  std::string pattern = tempDir + "/neo4j_watchdog_XXXXXX";
  std::vector<char> path(pattern.begin(), pattern.end());
  path.push_back('\0');
  const int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) {
    return wrapError(errnoError("mkstemp " + pattern, errno),
                     "failed to create temp watchdog binary");
  }
  LocalWatchdog watchdog{std::string(path.data())};
  if (Error err = writeAll(fd, bytes)) {
    ::close(fd);
    return wrapError(err, "failed to write watchdog binary");
  }
  if (::close(fd) != 0) {
    return wrapError(errnoError("close", errno),
                     "failed to close watchdog binary");
  }
  if (::chmod(watchdog.path().c_str(), 0755) != 0) {
    return wrapError(errnoError("chmod " + watchdog.path(), errno),
                     "failed to set watchdog permissions");
  }
  return watchdog;
}

Error waitForRemoteFile(KorvalenOps& ops, const Context& ctx,
                        const std::string& path, Duration limit,
                        Duration poll) {
  const auto deadline = Clock::now() + limit;
  while (true) {
    if (!ops.exec(ctx, kDatabase, {"test", "-f", path}).error) return Error();
    if (Clock::now() > deadline) {
      return makeError("timeout waiting for remote file " + path);
    }
    if (ctx.waitFor(poll)) return ctx.err();
  }
}

Error waitForProcessStopped(KorvalenOps& ops, const Context& ctx,
                            const std::string& pid, Duration limit,
                            Duration poll) {
  const auto deadline = Clock::now() + limit;
  const Command query = processStateQuery(pid);
  while (true) {
    CommandOutput state = ops.exec(ctx, kDatabase, query);
    if (!state.error && trimSpace(state.output).starts_with('T')) {
      return Error();
    }
    if (Clock::now() > deadline) {
      return errorf("timed out waiting for neo4j process {} to stop", pid);
    }
    if (ctx.waitFor(poll)) return ctx.err();
  }
}

Error resumeNeo4j(KorvalenOps& ops, CleanupGuard& cleanup,
                  const std::string& pid, Error result) {
  std::unique_ptr<SignalScope> shield = cleanup.shield();
  const BackupTimings& timings = cleanup.timings();
  CommandOutput removed =
      ops.exec(cleanup.context(), timings.cleanupCallLimit, kDatabase,
               {"rm", "-f", kWatchdogPath, kWatchdogReadyPath, kWatchdogLogPath,
                kWatchdogPidPath});
  if (removed.error) {
    log::debug("Failed to remove watchdog artifacts: " +
               removed.error.message());
  }
  Error failure;
  for (int attempt = 1;; ++attempt) {
    if (resumedOnce(ops, cleanup, pid, failure)) return result;
    log::error(fmt::format("Failed to send SIGCONT to neo4j (pid {}): {}", pid,
                           failure));
    if (attempt >= timings.cleanupAttempts || cleanup.context().done() ||
        !cleanup.pauseBeforeRetry()) {
      break;
    }
  }
  std::string byHand = ops.manualExecCommand(kDatabase, {"kill", "-CONT", pid});
  if (byHand.empty())
    byHand = "kill -CONT " + pid + " in the database container";
  log::error(
      fmt::format("Neo4j (pid {}) is still frozen; resume it by hand with: {}",
                  pid, byHand));
  // The final error repeats it: it is what the operator reads last.
  if (!result) {
    return wrapWithText(
        failure,
        fmt::format(
            "failed to resume neo4j process: {}; resume it by hand with: "
            "{}",
            failure.message(), byHand));
  }
  return wrapWithText(
      result,
      fmt::format("{}; neo4j is still frozen: resume it by hand with: {}",
                  result.message(), byHand));
}

Error stopNeo4jCommunity(KorvalenOps& ops, const Context& ctx,
                         CleanupGuard& cleanup, const std::string& pid,
                         const BackupTimings& timings) {
  if (CommandOutput dir =
          ops.exec(ctx, kDatabase, {"mkdir", "-p", kNeo4jWorkDir});
      dir.error) {
    return wrapError(dir.error, "failed to prepare remote work directory");
  }
  Expected<std::string> arch = detectNeo4jArchitecture(ops, ctx);
  if (!arch) return arch.error();
  Expected<std::string_view> bytes = selectWatchdogBinary(*arch);
  if (!bytes) return bytes.error();
  Expected<LocalWatchdog> local =
      LocalWatchdog::write(temporaryDirectory(ops.environment()), *bytes);
  if (!local) return local.error();
  if (Error err = ops.copyTo(ctx, kDatabase, local->path(), kWatchdogPath)) {
    return wrapError(err, "failed to deploy watchdog binary");
  }
  if (CommandOutput mode =
          ops.exec(ctx, kDatabase, {"chmod", "+x", kWatchdogPath});
      mode.error) {
    return wrapError(mode.error, "failed to mark watchdog executable");
  }
  if (CommandOutput cleared = ops.exec(
          ctx, kDatabase,
          {"rm", "-f", kWatchdogReadyPath, kWatchdogLogPath, kWatchdogPidPath});
      cleared.error) {
    log::debug("Could not clear watchdog markers: " + cleared.error.message());
  }
  // Paths and the deadline are the script's parameters.
  const std::string start =
      "nohup \"$1\" --ready-file \"$2\" --deadline \"$3\" >\"$4\" 2>&1 & "
      "echo $! >\"$5\"";
  if (CommandOutput started = ops.exec(
          ctx, kDatabase,
          {"sh", "-c", start, "sh", kWatchdogPath, kWatchdogReadyPath,
           watchdogDeadline(timings), kWatchdogLogPath, kWatchdogPidPath});
      started.error) {
    endWatchdog(ops, cleanup);
    return wrapError(started.error, "failed to start watchdog");
  }
  if (Error err = waitForRemoteFile(ops, ctx, kWatchdogReadyPath,
                                    timings.watchdogReadyLimit,
                                    timings.watchdogReadyPoll)) {
    endWatchdog(ops, cleanup);
    return wrapError(err, "watchdog failed to initialize");
  }
  if (CommandOutput term = ops.exec(ctx, kDatabase, {"kill", pid});
      term.error) {
    endWatchdog(ops, cleanup);
    return wrapError(term.error, "failed to stop neo4j");
  }
  log::info("Waiting for Neo4j process to stop...");
  if (Error err = waitForProcessStopped(ops, ctx, pid, timings.neo4jStopLimit,
                                        timings.neo4jStopPoll)) {
    endWatchdog(ops, cleanup);
    return resumeNeo4j(ops, cleanup, pid, err);
  }
  return Error();
}

}  // namespace korvalen
