// The findings of `create` and `analyze` against a simulated deployment:
// none of severity error while it is healthy, and each condition the
// simulation can make (a container killed with SIGKILL and restarted, Redis
// filled to its maxmemory, a PostgreSQL FATAL) found where it shows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/run_korvalen.h"
#include "support/sim_deployment.h"
#include "support/test_files.h"

namespace korvalen {
namespace findings_sim_test {

using ::testing::HasSubstr;

constexpr const char* kProject = "findings";

class FindingsSim : public testing::SimDeploymentTest {
 protected:
  static void SetUpTestSuite() { bringUp(kProject, {"--profile", "minimal"}); }

  // A shell command line with the simulated docker first on PATH.
  static testing::ProcessResult shell(const std::string& command) {
    return testing::runProcess(
        {"/bin/sh", {"-c", command}, sim().environment(), ""});
  }

  // `create` into a fresh folder; the archive's path.
  std::string createBundle(const testing::TempDir& out) {
    testing::ProcessResult run = testing::runKorvalen(
        {"create", "--project", kProject, "--output-dir", out.path()},
        sim().environment());
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_THAT(run.err, HasSubstr("Bundle created successfully"));
    // The end-of-run table follows the success line.
    EXPECT_THAT(run.err.substr(run.err.find("Bundle created successfully")),
                HasSubstr("Collector"));
    for (const std::string& name : testing::filesIn(out.path())) {
      if (name.starts_with("support_bundle_")) return out.join(name);
    }
    ADD_FAILURE() << "no bundle in " << out.path();
    return "";
  }

  struct Analysis {
    int exitStatus = -1;
    std::vector<nlohmann::json> findings;
    std::set<std::string> rules;
  };

  Analysis analyze(const std::string& archive) {
    testing::ProcessResult run = testing::runKorvalen(
        {"analyze", "--log-format", "json", archive}, sim().environment());
    Analysis analysis;
    analysis.exitStatus = run.exitStatus;
    std::istringstream lines(run.out);
    std::string line;
    while (std::getline(lines, line)) {
      nlohmann::json finding = nlohmann::json::parse(line);
      analysis.rules.insert(finding.at("rule").get<std::string>());
      analysis.findings.push_back(std::move(finding));
    }
    return analysis;
  }
};

TEST_F(FindingsSim, HealthyDeploymentHasNoErrorFinding) {
  testing::TempDir out;
  const std::string archive = createBundle(out);
  const Analysis analysis = analyze(archive);
  for (const nlohmann::json& finding : analysis.findings) {
    EXPECT_NE(finding.at("severity"), "error") << finding;
  }
  EXPECT_EQ(analysis.exitStatus, 0);
}

TEST_F(FindingsSim, PlantedConditionsAreFoundWithTheirEvidence) {
  // Killed with SIGKILL; the restart policy starts it again.
  ASSERT_EQ(
      shell(sim().simctlPath() + " kill " + kProject + " cache").exitStatus, 0);
  bool answering = false;
  for (int i = 0; i < 150 && !answering; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    answering = shell(std::string("docker compose -p ") + kProject +
                      " exec -T cache redis-cli ping")
                    .out.find("PONG") != std::string::npos;
  }
  ASSERT_TRUE(answering) << "cache did not come back";
  // Filled past a small maxmemory: keys are evicted.
  const testing::ProcessResult fill = shell(
      std::string("docker compose -p ") + kProject +
      " exec -T cache sh -c 'redis-cli config set maxmemory-policy "
      "allkeys-lru && redis-cli config set maxmemory 2mb && redis-cli eval "
      "\"for i=1,40000 do redis.call(\\\"set\\\",\\\"k\\\"..i,"
      "string.rep(\\\"x\\\",100)) end\" 0 && redis-cli set last 1'");
  ASSERT_EQ(fill.exitStatus, 0) << fill.out << fill.err;
  // A login as a role that does not exist: a FATAL line in the server log.
  shell(std::string("docker compose -p ") + kProject +
        " exec -T task-manager-db psql -U no_such_role -d prefect -c "
        "'select 1'");

  testing::TempDir out;
  const std::string archive = createBundle(out);
  const Analysis analysis = analyze(archive);
  EXPECT_EQ(analysis.exitStatus, 1);
  EXPECT_TRUE(analysis.rules.count("container-restarted"))
      << ::testing::PrintToString(analysis.rules);
  EXPECT_TRUE(analysis.rules.count("redis-evicted-keys") ||
              analysis.rules.count("redis-memory-near-limit"))
      << ::testing::PrintToString(analysis.rules);
  EXPECT_TRUE(analysis.rules.count("postgres-fatal"))
      << ::testing::PrintToString(analysis.rules);
  for (const nlohmann::json& finding : analysis.findings) {
    if (finding.at("rule") == "container-restarted") {
      EXPECT_EQ(finding.at("service"), "cache");
      EXPECT_THAT(finding.at("evidence_text").get<std::string>(),
                  HasSubstr("Redis is starting"));
    }
    if (finding.at("rule") == "postgres-fatal") {
      EXPECT_THAT(finding.at("evidence_text").get<std::string>(),
                  HasSubstr("no_such_role"));
    }
  }
  // The manifest carries the same findings, without the evidence text.
  const testing::ProcessResult manifest =
      shell("tar -xzOf " + archive + " bundle/bundle_information.json");
  const nlohmann::json parsed = nlohmann::json::parse(manifest.out);
  ASSERT_EQ(parsed.at("findings").size(), analysis.findings.size());
  EXPECT_FALSE(parsed.at("findings")[0].contains("evidence_text"));
  EXPECT_TRUE(parsed.at("collectors")[0].contains("duration_ms"));
}

}  // namespace findings_sim_test
}  // namespace korvalen
