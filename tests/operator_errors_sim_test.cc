// Every top-level failure, of every command, as the operator sees it: the
// failure's own text first, then what the operator needs to act on it (the last
// line of a failing client's standard error, masked and escaped, and the
// programs looked for on PATH and not found), in one "Error: " line and in
// the log's "Command failed: " line alike.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/re2_matchers.h"
#include "support/run_process.h"
#include "support/sim_deployment.h"
#include "support/test_files.h"

namespace korvalen {
namespace operator_errors_sim_test {

using testing::FullyMatches;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kProject = "operr";
constexpr const char* kRealDocker = "/usr/local/bin/docker";
constexpr const char* kForbiddenNamespace = "kvforbidden";

// The tools a case runs with.
enum class Tools {
  RealDockerOnly,  // the machine's docker (no engine), nothing else
  None,            // neither docker nor kubectl
  WithoutDocker,   // `simctl env --no-docker`: the machine's tools less docker
  SimulatedKubectl,  // the simulation's kubectl, and no docker
  SimulatedBoth,     // the simulation's docker and kubectl
};

// The output directory a case writes to.
enum class Output {
  Plain,     // an ordinary directory
  ReadOnly,  // a read-only file system
  Full,      // a file system with room for a few pages only
};

struct Case {
  std::string name;
  std::vector<std::string> args;
  Tools tools;
  Output output;
  // The whole text after "Error: " (RE2); the output directory's path is
  // written as OUT.
  std::string error;
  // The simulated engine stopped (simctl fault engine-down) for the case.
  bool engineDown = false;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

const std::string kNoEngine =
    R"(docker said: "Cannot connect to the Docker daemon at unix://\S+\. )"
    R"(Is the docker daemon running\?")";
// The docker of this machine reaches no engine, and may lack the compose
// plugin, which it then says first.
const std::string kRealDockerAnswer =
    R"(docker said: "(docker: unknown command: docker compose|Cannot )"
    R"(connect to the Docker daemon at \S+\. Is the docker daemon )"
    R"re(running\?)")re";
const std::string kForbidden =
    R"(kubectl said: "Error from server \(Forbidden\): pods is forbidden: )"
    R"(User \"system:serviceaccount:korvalen:operator\" cannot list resource )"
    R"(\"pods\" in API group \"\" in the namespace \"kvforbidden\"")";

const Case kCases[] = {
    {"StoppedEngineCreate",
     {"create"},
     Tools::SimulatedBoth,
     Output::Plain,
     "bundle collection requires a usable Korvalen environment: environment "
     "detection errors: docker: failed to list docker compose projects: exit "
     "status 1 \\(" +
         kNoEngine + "\\)",
     true},
    {"StoppedEngineDetect",
     {"environment", "detect"},
     Tools::SimulatedBoth,
     Output::Plain,
     "environment detection errors: docker: failed to list docker compose "
     "projects: exit status 1 \\(" +
         kNoEngine + "\\)",
     true},
    {"StoppedEngineBackup",
     {"backup", "create"},
     Tools::SimulatedBoth,
     Output::Plain,
     ".*environment detection errors: docker: failed to list docker compose "
     "projects: exit status 1 \\(" +
         kNoEngine + "\\)",
     true},
    {"RealDockerOfThisMachine",
     {"create"},
     Tools::RealDockerOnly,
     Output::Plain,
     "bundle collection requires a usable Korvalen environment: environment "
     "detection errors: docker: failed to list docker compose projects: exit "
     "status 1 \\(" +
         kRealDockerAnswer + "; not found on PATH: kubectl\\)"},
    {"NeitherClientCreate",
     {"create"},
     Tools::None,
     Output::Plain,
     "bundle collection requires a usable Korvalen environment: no Korvalen "
     "environment detected \\(not found on PATH: docker, kubectl\\)"},
    {"NeitherClientDetect",
     {"environment", "detect"},
     Tools::None,
     Output::Plain,
     "no Korvalen environment detected \\(not found on PATH: docker, "
     "kubectl\\)"},
    {"NoDockerCreate",
     {"create"},
     Tools::WithoutDocker,
     Output::Plain,
     "bundle collection requires a usable Korvalen environment: no Korvalen "
     "environment detected \\(not found on PATH: docker\\)"},
    {"ForbiddenNamespaceCreate",
     {"create", "--k8s-namespace", kForbiddenNamespace},
     Tools::SimulatedKubectl,
     Output::Plain,
     "bundle collection requires a usable Korvalen environment: environment "
     "detection errors: kubernetes: failed to verify namespace kvforbidden: "
     "exit status 1 \\(" +
         kForbidden + "; not found on PATH: docker\\)"},
    {"ForbiddenNamespaceDetect",
     {"environment", "detect", "--k8s-namespace", kForbiddenNamespace},
     Tools::SimulatedKubectl,
     Output::Plain,
     "environment detection errors: kubernetes: failed to verify namespace "
     "kvforbidden: exit status 1 \\(" +
         kForbidden + "; not found on PATH: docker\\)"},
    {"UnwritableOutputDirectory",
     {"create"},
     Tools::SimulatedBoth,
     Output::ReadOnly,
     "failed to create staging directory in OUT: mkdir "
     "OUT/korvalen_collect_\\d+: read-only file system"},
    {"FullDisk",
     {"create"},
     Tools::SimulatedBoth,
     Output::Full,
     ".*: no space left on device"},
};

// A tmpfs over `dir` while alive.
class ScratchMount {
 public:
  ScratchMount(const std::string& dir, const std::string& options,
               unsigned long flags)
      : dir_(dir) {
    mounted_ =
        ::mount("tmpfs", dir.c_str(), "tmpfs", flags, options.c_str()) == 0;
  }
  ~ScratchMount() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  ScratchMount(const ScratchMount&) = delete;
  ScratchMount& operator=(const ScratchMount&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::string dir_;
  bool mounted_ = false;
};

// PATH set to `path` while alive.
class ScopedPath {
 public:
  explicit ScopedPath(const std::string& path) {
    if (const char* current = std::getenv("PATH")) saved_ = current;
    ::setenv("PATH", path.c_str(), 1);
  }
  ~ScopedPath() { ::setenv("PATH", saved_.c_str(), 1); }
  ScopedPath(const ScopedPath&) = delete;
  ScopedPath& operator=(const ScopedPath&) = delete;

 private:
  std::string saved_;
};

std::string replaceAll(std::string text, const std::string& from,
                       const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The "msg" of every JSON log line.
std::vector<std::string> logMessages(const std::string& err) {
  std::vector<std::string> messages;
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);) {
    nlohmann::json entry = nlohmann::json::parse(line, nullptr, false);
    if (entry.is_object() && entry.contains("msg")) {
      messages.push_back(entry["msg"].get<std::string>());
    }
  }
  return messages;
}

class OperatorErrorsSim : public testing::SimDeploymentTest,
                          public ::testing::WithParamInterface<Case> {
 protected:
  static void SetUpTestSuite() {
    bringUp(kProject, {"--profile", "bare"});
    if (::testing::Test::HasFailure()) return;
    consumeError(
        sim().simctl({"fault", "namespace-forbidden", kForbiddenNamespace}));
  }

  // The PATH of the simulation without any docker.
  std::string pathWithoutDocker() {
    CommandOutput env = sim().simctl({"env", "--no-docker"});
    EXPECT_TRUE(env.error.ok()) << env.output;
    std::istringstream lines(env.output);
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("PATH=")) return line.substr(5);
    }
    ADD_FAILURE() << "simctl env printed no PATH: " << env.output;
    return "";
  }

  // A PATH for the case's tools; nullopt when they are not on this machine.
  std::optional<std::string> pathFor(Tools tools) {
    switch (tools) {
      case Tools::RealDockerOnly:
        if (::access(kRealDocker, X_OK) != 0) return std::nullopt;
        std::filesystem::create_symlink(kRealDocker, tools_.join("docker"));
        return tools_.path();
      case Tools::None: return tools_.path();
      case Tools::WithoutDocker: return pathWithoutDocker();
      case Tools::SimulatedKubectl:
        std::filesystem::create_symlink(
            sim().environment().at("KORVALEN_SIM_BIN") + "/kubectl",
            tools_.join("kubectl"));
        return tools_.path();
      case Tools::SimulatedBoth: return std::string(std::getenv("PATH"));
    }
    return std::nullopt;
  }

  testing::TempDir tools_;
  testing::TempDir output_;
};

TEST_P(OperatorErrorsSim, TheOwnTextThenWhatToDo) {
  const Case& c = GetParam();
  const std::optional<std::string> path = pathFor(c.tools);
  if (!path) GTEST_SKIP() << kRealDocker << " is not installed";
  std::optional<ScratchMount> disk;
  if (c.output != Output::Plain) {
    disk.emplace(output_.path(),
                 c.output == Output::Full ? "size=16k,mode=0755" : "size=64k",
                 c.output == Output::ReadOnly ? MS_RDONLY : 0);
    if (!disk->mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  }

  // Started again at the end of the case, whatever its outcome.
  struct EngineStop {
    explicit EngineStop(bool stopped) : stopped(stopped) {
      if (stopped) consumeError(sim().simctl({"fault", "engine-down"}));
    }
    ~EngineStop() {
      if (stopped) consumeError(sim().simctl({"fault", "engine-up"}));
    }
    bool stopped;
  } engine(c.engineDown);

  std::vector<std::string> args = c.args;
  args.insert(args.end(),
              {"--output-dir", output_.path(), "--log-format", "json"});
  testing::ProcessResult result;
  {
    ScopedPath scoped(*path);
    result = testing::runProcess(
        {KORVALEN_BINARY, args, sim().environment(), tools_.path()});
  }

  EXPECT_EQ(result.exitStatus, 1) << result.err;
  const std::string expected = replaceAll(c.error, "OUT", output_.path());
  std::vector<std::string> errorLines;
  std::istringstream lines(result.err);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("Error: ")) errorLines.push_back(line.substr(7));
  }
  ASSERT_EQ(errorLines.size(), 1u) << result.err;
  EXPECT_THAT(errorLines[0], FullyMatches(expected));
  const std::vector<std::string> messages = logMessages(result.err);
  ASSERT_FALSE(messages.empty()) << result.err;
  EXPECT_EQ(messages.back(), "Command failed: " + errorLines[0]);
  EXPECT_THAT(result.out, Not(HasSubstr("Error")));
}

INSTANTIATE_TEST_SUITE_P(Cases, OperatorErrorsSim, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

}  // namespace operator_errors_sim_test
}  // namespace korvalen
