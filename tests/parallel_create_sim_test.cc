// `korvalen-collect create --parallel N` against a simulated full
// deployment: the same bundle as a run one collector at a time, the log in
// one block per collector, and an interrupt that leaves nothing behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/run_process.h"
#include "support/sim_deployment.h"
#include "support/test_archive.h"
#include "support/test_files.h"

namespace korvalen {
namespace parallel_create_sim_test {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using ::testing::StartsWith;

constexpr const char* kProject = "par";

// Processes that inherited `marker` from the tool, still alive.
std::vector<std::string> processesCarrying(const std::string& marker) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream environ(entry.path() / "environ", std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(environ)),
                        std::istreambuf_iterator<char>());
    if (content.find(marker) != std::string::npos) {
      found.push_back(entry.path().filename().string());
    }
  }
  return found;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// What a bundle holds: the manifest's (name, status) pairs in order and
// the set of its regular files.
struct Bundle {
  std::vector<std::pair<std::string, std::string>> outcomes;
  std::set<std::string> files;
};

class ParallelCreateSim : public testing::SimDeploymentTest {
 protected:
  static void SetUpTestSuite() { bringUp(kProject, {"--profile", "full"}); }

  void TearDown() override {
    consumeError(sim().simctl({"fault", sim().project(), "clear"}));
  }

  testing::ProcessRequest createRequest(const std::string& outputDir,
                                        const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"create", "--output-dir", outputDir};
    args.insert(args.end(), extra.begin(), extra.end());
    std::map<std::string, std::string> env = sim().environment();
    env["KORVALEN_TEST_RUN_MARKER"] = marker_;
    return {KORVALEN_BINARY, args, env, ""};
  }

  // The one archive in `outputDir`, read back.
  Bundle bundleIn(const std::string& outputDir) {
    Bundle bundle;
    const std::vector<std::string> names = testing::filesIn(outputDir);
    EXPECT_THAT(names, SizeIs(1)) << "only the archive remains";
    if (names.size() != 1) return bundle;
    for (const auto& entry :
         testing::readArchive(outputDir + "/" + names.front())) {
      if (entry.type == AE_IFREG) bundle.files.insert(entry.name);
      if (entry.name != "bundle/bundle_information.json") continue;
      const nlohmann::json manifest = nlohmann::json::parse(entry.content);
      for (const auto& c : manifest["collectors"]) {
        bundle.outcomes.emplace_back(c["name"], c["status"]);
      }
    }
    return bundle;
  }

  std::string marker_ =
      std::to_string(::getpid()) + "-" +
      std::to_string(
          std::chrono::steady_clock::now().time_since_epoch().count());
};

// Four workers make the bundle a run of one makes: the same collectors in
// the same order with the same outcomes, the same files. Each shared
// collector's lines come as one block marked with its name, all of them
// before the benchmark starts, which runs alone with its lines unmarked.
TEST_F(ParallelCreateSim, FourWorkersMakeTheBundleOneWorkerMakes) {
  testing::TempDir serialOut;
  testing::TempDir parallelOut;
  const testing::ProcessResult serial =
      testing::runProcess(createRequest(serialOut.path(), {"--benchmark"}));
  ASSERT_EQ(serial.exitStatus, 0) << serial.err;
  const testing::ProcessResult parallel = testing::runProcess(
      createRequest(parallelOut.path(), {"--benchmark", "--parallel", "4"}));
  ASSERT_EQ(parallel.exitStatus, 0) << parallel.err;

  const Bundle one = bundleIn(serialOut.path());
  const Bundle four = bundleIn(parallelOut.path());
  ASSERT_THAT(one.outcomes, SizeIs(18));
  EXPECT_EQ(four.outcomes, one.outcomes);
  EXPECT_EQ(four.files, one.files);

  EXPECT_THAT(serial.err, ::testing::Not(HasSubstr("] time=")));
  const std::vector<std::string> lines = linesOf(parallel.err);
  std::vector<std::string> origins;
  bool benchmarkStarted = false;
  for (const std::string& line : lines) {
    if (line.find("msg=\"Collecting benchmark\"") != std::string::npos) {
      EXPECT_THAT(line, StartsWith("time=")) << "the benchmark is not held";
      benchmarkStarted = true;
    }
    if (line.empty() || line[0] != '[') continue;
    EXPECT_FALSE(benchmarkStarted) << "ran beside the benchmark: " << line;
    const std::string origin = line.substr(1, line.find(']') - 1);
    if (origins.empty() || origins.back() != origin) origins.push_back(origin);
  }
  EXPECT_TRUE(benchmarkStarted);
  // Every shared collector logs at least its "Collecting" line, each in one
  // block.
  EXPECT_THAT(origins, SizeIs(16)) << parallel.err;
  EXPECT_EQ(std::set<std::string>(origins.begin(), origins.end()).size(),
            origins.size())
      << parallel.err;
  EXPECT_THAT(parallel.err, HasSubstr("[logs/cache] time="));
}

// Ctrl-C while workers wait on hanging docker calls: the run ends
// interrupted and leaves no archive, no staging tree and no process.
TEST_F(ParallelCreateSim, InterruptStopsEveryWorkerAndLeavesNothing) {
  ASSERT_TRUE(sim()
                  .simctl({"fault", kProject, "docker", "--contains",
                           "logs --tail", "--hang"})
                  .error.ok());
  // The interrupt comes from the fake docker itself, once the third
  // worker's dump is under way and the log collectors hang.
  ASSERT_TRUE(
      sim()
          .simctl({"fault", kProject, "exec", "--prefix", "redis-cli info",
                   "--signal-caller", "INT", "--hang"})
          .error.ok());
  testing::TempDir out;
  const testing::ProcessResult result =
      testing::runProcess(createRequest(out.path(), {"--parallel", "12"}));
  EXPECT_EQ(result.exitStatus, 1) << result.err;
  EXPECT_THAT(result.err,
              HasSubstr("bundle collection interrupted: context canceled"));
  EXPECT_THAT(testing::filesIn(out.path()), IsEmpty())
      << "no archive and no staging directory";
  EXPECT_THAT(processesCarrying("KORVALEN_TEST_RUN_MARKER=" + marker_),
              IsEmpty());
}

}  // namespace parallel_create_sim_test
}  // namespace korvalen
