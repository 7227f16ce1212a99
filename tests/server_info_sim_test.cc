// The server-info collector against a simulated deployment.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "collect/server_info.h"
#include "support/log_capture.h"
#include "support/sim_deployment.h"
#include "support/test_collect_run.h"

namespace korvalen {
namespace server_info_sim_test {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr const char* kServerInfoProject = "serverinfo";

// The address words of the python fetches run in korvalen-server.
std::vector<std::string> fetchedAddresses(
    const std::vector<nlohmann::json>& invocations) {
  std::vector<std::string> addresses;
  for (const nlohmann::json& call : invocations) {
    std::vector<std::string> argv = call.at("argv");
    for (const std::string& word : argv) {
      if (word.starts_with("http://")) addresses.push_back(word);
    }
  }
  return addresses;
}

class ServerInfoSim : public testing::SimDeploymentTest {
 protected:
  static void SetUpTestSuite() {
    bringUp(kServerInfoProject, {"--profile", "minimal"});
  }

  void TearDown() override {
    consumeError(sim().simctl({"fault", kServerInfoProject, "clear"}));
  }

  static void simctlOk(const std::vector<std::string>& args) {
    CommandOutput out = sim().simctl(args);
    ASSERT_TRUE(out.error.ok()) << out.error.message() << "\n" << out.output;
  }
};

TEST_F(ServerInfoSim, WritesAllSevenFilesWithSecretsMasked) {
  testing::LogCapture log;
  testing::TestCollectRun run{testing::TestCollectRun::SelectBackend{}};
  ASSERT_TRUE(run.ready());
  sim().clearInvocations();

  Error err = collectServerInfo(run.cc());
  ASSERT_TRUE(err.ok()) << err.message();

  EXPECT_THAT(run.files(),
              ElementsAre("server/config.json", "server/environment.txt",
                          "server/info.json", "server/korvalen_status.json",
                          "server/packages.txt", "server/schema.json",
                          "server/version.txt"));
  EXPECT_EQ(*run.read("server/version.txt"), "2.3.0\n");
  EXPECT_EQ(run.manifest().korvalenVersion, "2.3.0");
  EXPECT_THAT(*run.read("server/packages.txt"), HasSubstr("korvalen==2.3.0\n"));

  std::string environment = *run.read("server/environment.txt");
  EXPECT_THAT(environment, HasSubstr("KORVALEN_DB_PASSWORD=********\n"));
  EXPECT_THAT(environment, HasSubstr("KORVALEN_DB_USERNAME=neo4j\n"));
  EXPECT_THAT(environment,
              HasSubstr("KORVALEN_REDIS_URL=redis://:********@cache:6379/0\n"));
  // The PEM key is hidden to its end; the next variable is kept.
  EXPECT_THAT(environment, HasSubstr("KORVALEN_TLS_PRIVATE_KEY=********\n"
                                     "KORVALEN_SMTP_URL="));
  EXPECT_THAT(environment, HasSubstr("KORVALEN_SMTP_URL=smtp://mailer:********@"
                                     "smtp.korvalen.example:587\n"));
  EXPECT_THAT(environment, HasSubstr("KORVALEN_WEBHOOK_URL=https://********@"
                                     "hooks.korvalen.example/notify\n"));
  auto config = nlohmann::json::parse(*run.read("server/config.json"));
  EXPECT_EQ(config.at("database").at("password"), "********");
  EXPECT_EQ(config.at("database").at("username"), "neo4j");
  EXPECT_EQ(config.at("backup").at("target"),
            "s3://backup-writer:********@minio:9000/korvalen-backups");
  const nlohmann::json& deployedWith = config.at("deployment").at("env");
  ASSERT_TRUE(deployedWith.is_array());
  for (const nlohmann::json& entry : deployedWith) {
    const std::string name = entry.at("name");
    if (name == "KORVALEN_DB_PASSWORD" || name == "KORVALEN_JWT_SECRET") {
      EXPECT_EQ(entry.at("value"), "********") << name;
    } else if (name == "KORVALEN_DB_USERNAME") {
      EXPECT_EQ(entry.at("value"), "neo4j");
    }
  }
  EXPECT_EQ(nlohmann::json::parse(*run.read("server/info.json")).is_object(),
            true);
  auto status = nlohmann::json::parse(*run.read("server/korvalen_status.json"));
  EXPECT_TRUE(status.contains("data")) << status.dump();

  // The task-worker's KORVALEN_INTERNAL_ADDRESS is the base address.
  EXPECT_THAT(fetchedAddresses(sim().invocations()),
              Contains("http://korvalen-server:8000/api/info"));

  std::string everything;
  for (const std::string& file : run.files()) everything += *run.read(file);
  for (const nlohmann::json& line : log.lines()) everything += line.dump();
  for (const std::string& fragment : sim().secretFragments()) {
    EXPECT_EQ(everything.find(fragment), std::string::npos)
        << fragment << " leaked";
  }
}

TEST_F(ServerInfoSim, WithoutTheProductPackageTheVersionIsUnknown) {
  simctlOk({"fault", kServerInfoProject, "exec", "--service", "korvalen-server",
            "--contains", "import korvalen;", "--stderr",
            "Traceback (most recent call last):\\n  File \"<string>\", line 1, "
            "in <module>\\nModuleNotFoundError: No module named 'korvalen'\\n",
            "--exit", "1"});
  testing::LogCapture log;
  testing::TestCollectRun run{testing::TestCollectRun::SelectBackend{}};
  ASSERT_TRUE(run.ready());

  Error err = collectServerInfo(run.cc());
  EXPECT_TRUE(err.ok()) << err.message();
  EXPECT_EQ(*run.read("server/version.txt"), "unknown\n");
  EXPECT_EQ(run.manifest().korvalenVersion, "");
  EXPECT_THAT(log.messages("warning"),
              Contains(StartsWith("Could not detect Korvalen version: ")));
  EXPECT_TRUE(run.read("server/schema.json").has_value())
      << "the other dumps still run";
}

TEST_F(ServerInfoSim, WithoutAnInternalAddressTheLoopbackServerIsAsked) {
  simctlOk({"set", kServerInfoProject, "internal_address="});
  testing::TestCollectRun run{testing::TestCollectRun::SelectBackend{}};
  ASSERT_TRUE(run.ready());
  sim().clearInvocations();
  EXPECT_EQ(collectKorvalenInternalAddress(run.cc()), "");
  Error err = collectServerInfo(run.cc());
  auto calls = sim().invocations();
  simctlOk({"set", kServerInfoProject,
            "internal_address=http://korvalen-server:8000"});
  ASSERT_TRUE(err.ok()) << err.message();

  EXPECT_THAT(
      fetchedAddresses(calls),
      ElementsAre("http://localhost:8000/api/info",
                  "http://localhost:8000/api/config",
                  "http://localhost:8000/api/schema", "http://localhost:8000"));
  EXPECT_TRUE(nlohmann::json::parse(*run.read("server/info.json")).is_object());
}

TEST_F(ServerInfoSim, AnApiAnsweringWithAnErrorLeavesAReport) {
  simctlOk({"set", kServerInfoProject, "http_faults=/api/info=500"});
  testing::TestCollectRun run{testing::TestCollectRun::SelectBackend{}};
  ASSERT_TRUE(run.ready());
  Error err = collectServerInfo(run.cc());
  simctlOk({"set", kServerInfoProject, "http_faults="});

  ASSERT_FALSE(err.ok());
  EXPECT_THAT(err.message(),
              StartsWith("partial server info collection: info.json: "));
  EXPECT_FALSE(run.read("server/info.json").has_value());
  std::string report = *run.read("server/info.err.txt");
  EXPECT_THAT(report, StartsWith("command: python -c "));
  EXPECT_THAT(report, HasSubstr("\n--- stderr ---\nHTTP 500\n\n--- stdout ---\n"
                                "<html><body><h1>500</h1>simulated failure"));
  EXPECT_TRUE(run.read("server/config.json").has_value());
}

// A server whose error handler answers with the configuration: the JSON
// body in the report's stdout section is masked like config.json itself.
TEST_F(ServerInfoSim, AnErrorAnswerWithAJsonBodyLeavesAMaskedReport) {
  simctlOk({"set", kServerInfoProject, "http_faults=/api/config=500",
            "http_fault_body=json"});
  testing::LogCapture log;
  testing::TestCollectRun run{testing::TestCollectRun::SelectBackend{}};
  ASSERT_TRUE(run.ready());
  Error err = collectServerInfo(run.cc());
  simctlOk({"set", kServerInfoProject, "http_faults=", "http_fault_body=html"});

  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.message(),
            "partial server info collection: config.json: exit status 1");
  EXPECT_FALSE(run.read("server/config.json").has_value());
  const std::string report = *run.read("server/config.err.txt");
  EXPECT_THAT(report, StartsWith("command: python -c "));
  const std::string stdoutHeading = "\n--- stdout ---\n";
  const std::size_t body = report.find(stdoutHeading);
  ASSERT_NE(body, std::string::npos) << report;
  EXPECT_THAT(report.substr(0, body),
              HasSubstr("\n--- stderr ---\nHTTP 500\n"));
  auto answer =
      nlohmann::json::parse(report.substr(body + stdoutHeading.size()));
  EXPECT_EQ(answer.at("error").at("status"), 500);
  EXPECT_EQ(answer.at("config").at("database").at("password"), "********");
  EXPECT_EQ(answer.at("config").at("mail").at("url"),
            "smtp://mailer:********@smtp.korvalen.example:587");

  std::string everything;
  for (const std::string& file : run.files()) everything += *run.read(file);
  for (const nlohmann::json& line : log.lines()) everything += line.dump();
  everything += err.message();
  for (const std::string& fragment : sim().secretFragments()) {
    EXPECT_EQ(everything.find(fragment), std::string::npos)
        << fragment << " leaked";
  }
}

}  // namespace server_info_sim_test
}  // namespace korvalen
