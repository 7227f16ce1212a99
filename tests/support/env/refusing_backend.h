// A backend for tests that only need a backend's identity: every operation
// on the deployment fails, so a test that reaches one by mistake says so.
// Tests override what they script (detect, info, a capability).
#pragma once

#include <string>
#include <utility>

#include "env/environment_backend.h"

namespace korvalen::testing {

class RefusingBackend : public EnvironmentBackend {
 public:
  explicit RefusingBackend(std::string name = "refusing")
      : name_(std::move(name)) {}

  Error detect() override { return unused(); }
  std::string info() const override { return ""; }
  std::string name() const override { return name_; }
  Error copyFrom(const std::string&, const std::string&,
                 const std::string&) override {
    return unused();
  }
  Error copyTo(const std::string&, const std::string&,
               const std::string&) override {
    return unused();
  }
  CommandOutput exec(const std::string&, const Command&,
                     const ExecOptions&) override {
    return {"", unused()};
  }
  CommandOutput execStream(const std::string&, const Command&,
                           const ExecOptions&) override {
    return {"", unused()};
  }
  CommandPipe execStreamPipe(const std::string&, const Command&,
                             const ExecOptions&) override {
    return {{}, {}, {}, unused()};
  }
  CommandWait execWritePipe(const std::string&, const Command&,
                            const ExecOptions&, Reader&) override {
    return {{}, unused()};
  }
  Expected<bool> isRunning(const std::string&) override { return unused(); }
  Error start(const ServiceList&) override { return unused(); }
  Error stop(const ServiceList&) override { return unused(); }

 private:
  static Error unused() { return makeError("not used by this test"); }

  std::string name_;
};

}  // namespace korvalen::testing
