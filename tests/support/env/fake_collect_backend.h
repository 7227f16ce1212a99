// A backend whose replicas and container logs a test scripts, for
// the cases a simulated deployment cannot produce (Kubernetes pods, a
// restarted container, a log command that times out). Test code only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/time_text.h"
#include "env/environment_backend.h"

namespace korvalen::testing {

// How one log command behaves: `content` comes out in chunks of at most
// `chunkSize` bytes, then `readError` (if any) ends the stream; `waitError`
// is how the command ended. `startError` fails it before anything runs.
struct FakeLog {
  std::string content = {};
  Error readError = {};
  Error waitError = {};
  Error closeError = {};
  Error startError = {};
  std::size_t chunkSize = 4096;

  // The failures are patterns for what the stream answers, each answer
  // owing its own check; one never asked for drops nothing.
  ~FakeLog() {
    consumeError(readError);
    consumeError(waitError);
    consumeError(closeError);
    consumeError(startError);
  }
};

// What the code under test did with the streams it was handed.
struct FakeLogCounters {
  int reads = 0;
  int closes = 0;
  int waits = 0;
  // The largest buffer offered to one read.
  std::size_t largestRead = 0;
  // A read after close, or a wait before the stream was closed or drained.
  bool misuse = false;
};

class FakeLogStream : public ReadCloser {
 public:
  FakeLogStream(FakeLog log, std::shared_ptr<FakeLogCounters> counters)
      : log_(std::move(log)), counters_(std::move(counters)) {}

  Expected<std::size_t> read(char* buffer, std::size_t size) override {
    ++counters_->reads;
    counters_->largestRead = std::max(counters_->largestRead, size);
    if (closed_) counters_->misuse = true;
    if (offset_ == log_.content.size()) {
      drained_ = true;
      if (log_.readError) return log_.readError;
      return std::size_t{0};
    }
    std::size_t n =
        std::min({size, log_.chunkSize, log_.content.size() - offset_});
    std::copy_n(log_.content.data() + offset_, n, buffer);
    offset_ += n;
    return n;
  }

  Error close() override {
    if (closed_) return Error();
    closed_ = true;
    ++counters_->closes;
    return log_.closeError;
  }

  bool closedOrDrained() const { return closed_ || drained_; }

 private:
  FakeLog log_;
  std::shared_ptr<FakeLogCounters> counters_;
  std::size_t offset_ = 0;
  bool closed_ = false;
  bool drained_ = false;
};

class FakeCollectBackend : public EnvironmentBackend {
 public:
  // The replicas of `service`, or the error listing them gives.
  void setReplicas(const std::string& service,
                   Expected<std::vector<Replica>> replicas) {
    replicas_.insert_or_assign(service, std::move(replicas));
  }
  // The log of `container` (its previous instance's when `previous`).
  void setLog(const std::string& container, bool previous, FakeLog log) {
    logs_.insert_or_assign({container, previous}, std::move(log));
  }

  // What exec of `command` (words joined by spaces) in `service` returns,
  // in any of the exec forms (for a replica, its service's).
  void setExec(const std::string& service, const std::string& command,
               CommandOutput output) {
    execs_.insert_or_assign(service + ": " + command, std::move(output));
  }

  // One "<service>: <words>" per exec.
  const std::vector<std::string>& execRequests() const { return execCalls_; }

  // One "<container> tail=<n> previous=<0|1>" per log command started.
  const std::vector<std::string>& logRequests() const { return requests_; }
  const FakeLogCounters& counters() const { return *counters_; }

  Expected<std::vector<Replica>> serviceReplicas(
      const Context& /*ctx*/, const std::string& service) override {
    auto found = replicas_.find(service);
    if (found == replicas_.end()) return std::vector<Replica>{};
    return found->second;
  }

  // A request names its window only when it has one.
  CommandPipe replicaLogs(const Context& /*ctx*/, const Replica& replica,
                          std::int64_t tail, bool previous,
                          const LogsSince& since) override {
    requests_.push_back(replica.container + " tail=" + std::to_string(tail) +
                        " previous=" + (previous ? "1" : "0") +
                        (since ? " since=" + rfc3339UtcSeconds(*since) : ""));
    auto found = logs_.find({replica.container, previous});
    FakeLog log = found == logs_.end() ? FakeLog{} : found->second;
    if (log.startError) return CommandPipe{{}, {}, {}, log.startError};
    auto stream = std::make_unique<FakeLogStream>(log, counters_);
    FakeLogStream* raw = stream.get();
    CommandPipe pipe;
    pipe.reader = std::move(stream);
    pipe.wait = [counters = counters_, raw, waitError = log.waitError] {
      ++counters->waits;
      if (!raw->closedOrDrained()) counters->misuse = true;
      return waitError;
    };
    pipe.kill = [] {};
    return pipe;
  }

  Expected<std::string> metrics(const Context&) override {
    return std::string();
  }
  bool copiesToEveryReplica() const override { return true; }

  Error copyFrom(const Context&, Duration, const std::string&,
                 const std::string&, const std::string&) override {
    return unsupported();
  }
  Error copyTo(const Context&, Duration, const std::string&, const std::string&,
               const std::string&) override {
    return unsupported();
  }
  Error detect() override { return Error(); }
  CommandOutput exec(const Context&, Duration, const std::string& service,
                     const Command& command, const ExecOptions&) override {
    std::string key = service + ":";
    for (const std::string& word : command) key += " " + word;
    execCalls_.push_back(key);
    auto found = execs_.find(key);
    if (found == execs_.end()) return {"", unsupported()};
    return found->second;
  }
  // The scripted exec of the service, its output as standard output.
  SeparateOutput execSeparate(const Context& ctx, Duration limit,
                              const std::string& service,
                              const Command& command,
                              const ExecOptions& options) override {
    return separated(exec(ctx, limit, service, command, options));
  }
  // The scripted exec of the replica's service.
  CommandOutput execReplica(const Context& ctx, Duration limit,
                            const Replica& replica,
                            const Command& command) override {
    return exec(ctx, limit, replica.service, command, {});
  }
  SeparateOutput execReplicaSeparate(const Context& ctx, Duration limit,
                                     const Replica& replica,
                                     const Command& command) override {
    return separated(execReplica(ctx, limit, replica, command));
  }
  CommandOutput execStream(const Context&, const std::string&, const Command&,
                           const ExecOptions&) override {
    return {"", unsupported()};
  }
  CommandPipe execStreamPipe(const Context&, const std::string&, const Command&,
                             const ExecOptions&) override {
    return CommandPipe{{}, {}, {}, unsupported()};
  }
  CommandWait execWritePipe(const Context&, const std::string&, const Command&,
                            const ExecOptions&, Reader&) override {
    return CommandWait{{}, unsupported()};
  }
  std::string info() const override { return "fake"; }
  Expected<bool> isRunning(const Context&, const std::string&) override {
    return true;
  }
  std::string name() const override { return "fake"; }
  Error start(const Context&, Duration, const ServiceList&) override {
    return Error();
  }
  Error stop(const Context&, const ServiceList&) override { return Error(); }
  std::string manualExecCommand(const std::string&,
                                const Command&) const override {
    return "";
  }
  std::string manualStartCommand(const ServiceList&) const override {
    return "";
  }
  Expected<std::string> runBenchmark(const Context&, const std::string&,
                                     const std::string&) override {
    return unsupported();
  }

 private:
  static SeparateOutput separated(CommandOutput combined) {
    return {std::move(combined.output), "", std::move(combined.error),
            combined.truncation};
  }
  static Error unsupported() {
    return makeError("not scripted in the fake backend");
  }

  std::map<std::string, Expected<std::vector<Replica>>> replicas_;
  std::map<std::pair<std::string, bool>, FakeLog> logs_;
  std::vector<std::string> requests_;
  std::map<std::string, CommandOutput> execs_;
  std::vector<std::string> execCalls_;
  std::shared_ptr<FakeLogCounters> counters_ =
      std::make_shared<FakeLogCounters>();
};

}  // namespace korvalen::testing
