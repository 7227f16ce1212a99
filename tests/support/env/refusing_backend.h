// A backend for tests that only need a backend's identity: every operation
// on the deployment fails, so a test that reaches one by mistake says so.
// Tests override what they script (detect, info, an operation).
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "env/environment_backend.h"

namespace korvalen::testing {

// Every operation on the deployment, detection included, returns the error from unused(). Only
// name, info, copiesToEveryReplica and the two manual-command texts answer without one.
class RefusingBackend : public EnvironmentBackend {
 public:
  // name() returns this string unchanged, so a test can hand out several refusing backends that
  // differ only in name.
  explicit RefusingBackend(std::string name = "refusing")
      : name_(std::move(name)) {}

  // Detection fails like the operations, so a test that needs a detected backend must override
  // this.
  Error detect() override { return unused(); }
  std::string info() const override { return ""; }
  std::string name() const override { return name_; }
  CommandOutput exec(const Context&, Duration, const std::string&,
                     const Command&, const ExecOptions&) override {
    return {"", unused()};
  }
  SeparateOutput execSeparate(const Context&, Duration, const std::string&,
                              const Command&, const ExecOptions&) override {
    // Standard output and standard error stay empty. Only the error marks the failure, and any
    // field not listed keeps its default.
    return {"", "", unused()};
  }
  CommandOutput execReplica(const Context&, Duration, const Replica&,
                            const Command&) override {
    return {"", unused()};
  }
  SeparateOutput execReplicaSeparate(const Context&, Duration, const Replica&,
                                     const Command&) override {
    return {"", "", unused()};
  }
  CommandOutput execStream(const Context&, const std::string&, const Command&,
                           const ExecOptions&) override {
    return {"", unused()};
  }
  CommandPipe execStreamPipe(const Context&, const std::string&, const Command&,
                             const ExecOptions&) override {
    // The pipe has no reader, wait or kill, only the error, so a caller must check the error
    // before touching the reader.
    return {{}, {}, {}, unused()};
  }
  CommandWait execWritePipe(const Context&, const std::string&, const Command&,
                            const ExecOptions&, Reader&) override {
    return {{}, unused()};
  }
  Error copyFrom(const Context&, Duration, const std::string&,
                 const std::string&, const std::string&) override {
    return unused();
  }
  Error copyTo(const Context&, Duration, const std::string&, const std::string&,
               const std::string&) override {
    return unused();
  }
  // A plain bool cannot carry the refusal, so this answers false instead of failing.
  bool copiesToEveryReplica() const override { return false; }
  Error start(const Context&, Duration, const ServiceList&) override {
    return unused();
  }
  Error stop(const Context&, const ServiceList&) override { return unused(); }
  Expected<bool> isRunning(const Context&, const std::string&) override {
    // The Expected holds the error in place of a bool.
    return unused();
  }
  std::string manualExecCommand(const std::string&,
                                const Command&) const override {
    // The manual-command texts are empty strings rather than errors, since a string result has no
    // way to fail.
    return "";
  }
  std::string manualStartCommand(const ServiceList&) const override {
    return "";
  }
  Expected<std::vector<Replica>> serviceReplicas(const Context&,
                                                 const std::string&) override {
    return unused();
  }
  CommandPipe replicaLogs(const Context&, const Replica&, std::int64_t, bool,
                          const LogsSince&) override {
    return {{}, {}, {}, unused()};
  }
  Expected<std::string> metrics(const Context&) override { return unused(); }
  Expected<std::string> runBenchmark(const Context&, const std::string&,
                                     const std::string&) override {
    return unused();
  }

 private:
  // Every operation gets the same message, so the error shows that the backend was reached but not
  // which operation reached it.
  static Error unused() { return makeError("not used by this test"); }

  std::string name_;
};

}  // namespace korvalen::testing
