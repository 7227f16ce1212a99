#include "support/sim_deployment.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include <fmt/format.h>

#include "env/text_lines.h"
#include "exec/command_executor.h"

namespace korvalen::testing {
namespace {

using namespace std::chrono_literals;

// `up` of the full profile takes up to 18 s on a quiet build machine.
constexpr Duration kUpLimit = 300s;
constexpr Duration kCommandLimit = 120s;
constexpr int kUpAttempts = 2;

std::unique_ptr<SimDeployment> g_deployment;
std::string g_skipReason;
Error g_startError;

std::string rootFor(const std::string& name) {
  const std::string filter = ::testing::GTEST_FLAG(filter);
  const std::size_t hash = std::hash<std::string>{}(filter)&0xffffff;
  const char* tmp = std::getenv("TMPDIR");
  const std::string base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  return fmt::format("{}/korvalen-sim-ctest/{}-{:06x}", base, name, hash);
}

std::optional<std::string> currentValue(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::map<std::string, std::string> keyValueLines(const std::string& text) {
  std::map<std::string, std::string> values;
  for (const std::string& line : nonEmptyLines(text)) {
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return values;
}

std::string readFile(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

Error commandError(const std::string& what, const CommandOutput& run) {
  return wrapWithText(run.error, fmt::format("{} failed: {}: {}", what,
                                             run.error.message(), run.output));
}

}  // namespace

SimDeployment::SimDeployment(std::string name, std::string root)
    : name_(std::move(name)), root_(std::move(root)) {}

std::string SimDeployment::simctlPath() {
  if (auto configured = currentValue("KORVALEN_SIMCTL")) return *configured;
  return std::string(KORVALEN_SOURCE_DIR) + "/tests/sim/simctl";
}

// The simulator waits a fixed time for each container to start, which a
// heavily loaded machine can exceed; one more attempt rides that out
// (`up` removes the failed deployment first).
Error SimDeployment::bringUp(const std::vector<std::string>& upArgs) {
  std::vector<std::string> args{"up", name_};
  args.insert(args.end(), upArgs.begin(), upArgs.end());
  const CommandExecutor executor;
  CommandOutput up;
  for (int attempt = 1; attempt <= kUpAttempts; ++attempt) {
    up = executor.runCommandContext(Context::background(), kUpLimit,
                                    simctlPath(), args);
    if (!up.error) return Error();
    std::fprintf(stderr, "simctl up %s, attempt %d: %s: %s\n", name_.c_str(),
                 attempt, up.error.message().c_str(), up.output.c_str());
  }
  return commandError("simctl up " + name_, up);
}

Expected<std::unique_ptr<SimDeployment>> SimDeployment::start(
    const std::string& name, const std::vector<std::string>& upArgs) {
  std::unique_ptr<SimDeployment> sim(new SimDeployment(name, rootFor(name)));
  sim->saved_["KORVALEN_SIM_ROOT"] = currentValue("KORVALEN_SIM_ROOT");
  ::setenv("KORVALEN_SIM_ROOT", sim->root_.c_str(), 1);
  // Leftovers of a crashed run of the same tests go first. Its failure is
  // not checked: whatever it could not remove makes `up` fail, and `up`
  // reports it.
  consumeError(sim->simctl({"down", "--all"}).error);
  if (Error err = sim->bringUp(upArgs)) return err;
  if (Error err = sim->applyEnvironment()) return err;
  return sim;
}

Error SimDeployment::applyEnvironment() {
  CommandOutput env = simctl({"env", name_});
  if (env.error) return commandError("simctl env", env);
  environment_ = keyValueLines(env.output);
  // PATH first: the fake docker must win over any real one.
  for (const char* name : {"PATH", "KORVALEN_SIM_ROOT"}) {
    if (!saved_.count(name)) saved_[name] = currentValue(name);
    ::setenv(name, environment_[name].c_str(), 1);
  }
  for (const auto& [name, value] : environment_) {
    if (!saved_.count(name)) saved_[name] = currentValue(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  environment_.erase("PATH");
  return Error();
}

SimDeployment::~SimDeployment() {
  CommandOutput down = simctl({"down", "--all", "--purge"});
  if (down.error) {
    ADD_FAILURE() << "simctl down failed: " << down.error.message() << ": "
                  << down.output;
  }
  for (const auto& [name, value] : saved_) {
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
}

CommandOutput SimDeployment::simctl(
    const std::vector<std::string>& args) const {
  const CommandExecutor executor;
  return executor.runCommandContext(Context::background(), kCommandLimit,
                                    simctlPath(), args);
}

std::map<std::string, std::string> SimDeployment::secrets() const {
  // JSON keeps multi-line values (the PEM key) whole.
  CommandOutput listed = simctl({"secrets", name_, "--json"});
  EXPECT_TRUE(listed.error.ok()) << listed.error.message() << listed.output;
  nlohmann::json values = nlohmann::json::parse(listed.output, nullptr, false);
  EXPECT_TRUE(values.is_object()) << listed.output;
  std::map<std::string, std::string> secrets;
  if (!values.is_object()) return secrets;
  for (const auto& [name, value] : values.items()) {
    if (value.is_string()) secrets[name] = value.get<std::string>();
  }
  return secrets;
}

std::vector<std::string> SimDeployment::secretFragments() const {
  constexpr std::size_t kShortest = 10;
  std::vector<std::string> fragments;
  for (const auto& [name, value] : secrets()) {
    std::size_t start = 0;
    while (start <= value.size()) {
      std::size_t end = value.find_first_of("\n/@", start);
      if (end == std::string::npos) end = value.size();
      std::string part = value.substr(start, end - start);
      if (part.size() >= kShortest && !part.starts_with("-----")) {
        fragments.push_back(std::move(part));
      }
      start = end + 1;
    }
  }
  return fragments;
}

std::string SimDeployment::invocationLog() const {
  return readFile(root_ + "/invocations.jsonl");
}

std::vector<nlohmann::json> SimDeployment::invocations() const {
  std::vector<nlohmann::json> records;
  for (const std::string& line : nonEmptyLines(invocationLog())) {
    records.push_back(nlohmann::json::parse(line, nullptr, false));
  }
  return records;
}

void SimDeployment::clearInvocations() const {
  CommandOutput cleared = simctl({"invocations", "--clear"});
  EXPECT_TRUE(cleared.error.ok()) << cleared.error.message();
}

void SimDeploymentTest::bringUp(const std::string& name,
                                const std::vector<std::string>& upArgs) {
  g_skipReason.clear();
  g_startError = Error();
  struct stat info;
  if (::stat(SimDeployment::simctlPath().c_str(), &info) != 0) {
    g_skipReason = "no simulated deployment at " + SimDeployment::simctlPath();
    return;
  }
  Expected<std::unique_ptr<SimDeployment>> started =
      SimDeployment::start(name, upArgs);
  if (!started) {
    g_startError = started.error();
    return;
  }
  g_deployment = std::move(*started);
}

void SimDeploymentTest::TearDownTestSuite() {
  g_deployment.reset();
}

SimDeployment& SimDeploymentTest::sim() {
  return *g_deployment;
}

void SimDeploymentTest::SetUp() {
  if (!g_skipReason.empty()) GTEST_SKIP() << g_skipReason;
  ASSERT_TRUE(g_startError.ok()) << g_startError.message();
  ASSERT_TRUE(g_deployment != nullptr);
}

}  // namespace korvalen::testing
