// A backend for tests that only need a backend's identity: every operation
// on the deployment fails, so a test that reaches one by mistake says so.
#pragma once

#include <string>

#include "env/environment_backend.h"

namespace korvalen::testing {

class RefusingBackend : public EnvironmentBackend {
 public:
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
};

}  // namespace korvalen::testing
