// A simulated Korvalen deployment (tests/sim) for end-to-end tests: a fake
// `docker` first on PATH that drives sandboxed containers.
//
// Each deployment lives in a simulation root of its own, so suites that
// ctest runs in parallel never see each other's projects, engine faults or
// invocation logs. The root's name is derived from the suite and the
// test filter, so a deployment left behind by a crashed run is removed by
// the next run of the same tests.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"
#include "exec/command_runner.h"

namespace korvalen::testing {

class SimDeployment {
 public:
  // Brings up deployment `name` (also the Compose project) with the extra
  // `simctl up` arguments, and points this process's environment at it.
  static Expected<std::unique_ptr<SimDeployment>> start(
      const std::string& name, const std::vector<std::string>& upArgs);

  // Brings the deployment down, removes its root and restores the
  // environment.
  ~SimDeployment();
  SimDeployment(const SimDeployment&) = delete;
  SimDeployment& operator=(const SimDeployment&) = delete;

  // Where simctl is: $KORVALEN_SIMCTL, else tests/sim/simctl in the source
  // tree.
  static std::string simctlPath();

  const std::string& project() const { return name_; }
  const std::string& root() const { return root_; }

  // Runs `simctl ARGS...` in this deployment's root.
  CommandOutput simctl(const std::vector<std::string>& args) const;

  // The secret values of the deployment by name ("neo4j-password", ...).
  std::map<std::string, std::string> secrets() const;

  // The parts of every secret value that must never appear anywhere the
  // tool writes: each value cut at line breaks, "/" and "@" (a mask that
  // stopped at one of them would leak the rest), without PEM armour lines
  // and parts too short to recognise.
  std::vector<std::string> secretFragments() const;

  // Every docker invocation since the last clear, parsed; and the raw log.
  std::vector<nlohmann::json> invocations() const;
  std::string invocationLog() const;
  void clearInvocations() const;

  // The variables `simctl env` gave (PATH apart), for programs started
  // with an environment of their own.
  const std::map<std::string, std::string>& environment() const {
    return environment_;
  }

 private:
  SimDeployment(std::string name, std::string root);
  Error bringUp(const std::vector<std::string>& upArgs);
  Error applyEnvironment();

  std::string name_;
  std::string root_;
  std::map<std::string, std::string> environment_;
  std::map<std::string, std::optional<std::string>> saved_;
};

// Base of a suite that shares one deployment among its tests. The suite's
// SetUpTestSuite calls bringUp; the deployment goes down in
// TearDownTestSuite, which gtest runs also after failed tests. A missing
// simctl skips the tests; a failed start fails them.
class SimDeploymentTest : public ::testing::Test {
 public:
  static void TearDownTestSuite();

 protected:
  static void bringUp(const std::string& name,
                      const std::vector<std::string>& upArgs);
  static SimDeployment& sim();

  void SetUp() override;
};

}  // namespace korvalen::testing
