// Credential discovery over a scripted deployment, through the facade as
// the commands compose it over both real backends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "env/korvalen_ops.h"
#include "support/log_capture.h"
#include "support/scripted_ops.h"

namespace korvalen {
namespace korvalen_ops_credentials_test {

using testing::composeExec;
using ::testing::Contains;
using ::testing::ElementsAre;
using testing::exitsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::makeScriptedOps;
using ::testing::Not;
using testing::Reply;
using testing::scriptDockerProject;
using testing::ScriptedOps;

struct Credentials {
  std::string neo4jDatabase, neo4jUsername, neo4jPassword;
  std::string postgresDatabase, postgresUsername, postgresPassword;
  bool operator==(const Credentials&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Credentials& c) {
  return out << c.neo4jDatabase << "/" << c.neo4jUsername << "/"
             << c.neo4jPassword << " " << c.postgresDatabase << "/"
             << c.postgresUsername << "/" << c.postgresPassword;
}

Credentials credentialsOf(const Configuration& config) {
  return Credentials{config.neo4jDatabase,    config.neo4jUsername,
                     config.neo4jPassword,    config.postgresDatabase,
                     config.postgresUsername, config.postgresPassword};
}

struct DiscoveryCase {
  const char* name;
  std::map<std::string, std::string> toolEnvironment;
  std::optional<std::string> serverEnv;   // nullopt: the exec fails
  std::optional<std::string> managerEnv;  // nullopt: the exec fails
  Credentials expected;
};

constexpr const char* kAsyncpgURL =
    "postgresql+asyncpg://flowuser:s3cr%40t@task-manager-db:5432/flows";

Reply envReply(const std::optional<std::string>& env) {
  return env ? Reply{*env} : exitsWith(1, "service \"x\" is not running");
}

TEST(CredentialDiscovery, SourcesInOrderOfPrecedence) {
  const DiscoveryCase cases[] = {
      {"nothing anywhere: the fallbacks",
       {},
       "PATH=/usr/bin",
       "PATH=/usr/bin",
       {"neo4j", "neo4j", "tolvq", "prefect", "postgres", "wandrus"}},
      {"containers that cannot be asked: the fallbacks",
       {},
       std::nullopt,
       std::nullopt,
       {"neo4j", "neo4j", "tolvq", "prefect", "postgres", "wandrus"}},
      {"server and task-manager containers",
       {},
       "A=1\nKORVALEN_DB_DATABASE=graph\nKORVALEN_DB_USERNAME=admin\n"
       "KORVALEN_DB_PASSWORD=p=w \nKORVALEN_DB_PASSWORD=second",
       std::string("PREFECT_API_DATABASE_CONNECTION_URL=") + kAsyncpgURL,
       {"graph", "admin", "p=w ", "flows", "flowuser", "s3cr@t"}},
      {"the tool's password wins over the container's",
       {{"KORVALEN_DB_PASSWORD", "mine"}},
       "KORVALEN_DB_PASSWORD=theirs\nKORVALEN_DB_USERNAME=u",
       "",
       {"neo4j", "u", "mine", "prefect", "postgres", "wandrus"}},
      {"an empty value in the container counts as none",
       {},
       "KORVALEN_DB_USERNAME=\nKORVALEN_DB_DATABASE=d",
       "",
       {"d", "neo4j", "tolvq", "prefect", "postgres", "wandrus"}},
      {"a URL without password keeps the fallback password",
       {},
       "",
       "PREFECT_API_DATABASE_CONNECTION_URL=postgresql://u@db:5432/flows",
       {"neo4j", "neo4j", "tolvq", "flows", "u", "wandrus"}},
      {"the server-named URL is preferred; the last line of a name wins",
       {},
       "",
       "PREFECT_SERVER_DATABASE_CONNECTION_URL=postgres://a:1@h/first\n"
       "PREFECT_API_DATABASE_CONNECTION_URL=postgres://b:2@h/other\n"
       "PREFECT_SERVER_DATABASE_CONNECTION_URL=postgres://c:3@h/last",
       {"neo4j", "neo4j", "tolvq", "last", "c", "3"}},
      {"an empty server-named URL falls back to the API-named one",
       {},
       "",
       "PREFECT_SERVER_DATABASE_CONNECTION_URL=\n"
       "PREFECT_API_DATABASE_CONNECTION_URL=postgres://b:2@h/other",
       {"neo4j", "neo4j", "tolvq", "other", "b", "2"}},
      {"the tool's URL, then the container fills nothing it already has",
       {{"PREFECT_SERVER_DATABASE_CONNECTION_URL", "postgres://t:tp@h/tooldb"}},
       "",
       "PREFECT_API_DATABASE_CONNECTION_URL=postgres://c:cp@h/cdb",
       {"neo4j", "neo4j", "tolvq", "tooldb", "t", "tp"}},
      {"configured fallbacks",
       {{"KORVALEN_FALLBACK_NEO4J_DATABASE", "nd"},
        {"KORVALEN_FALLBACK_NEO4J_USERNAME", "nu"},
        {"KORVALEN_FALLBACK_NEO4J_PASSWORD", "np"},
        {"KORVALEN_FALLBACK_POSTGRES_DATABASE", "pd"},
        {"KORVALEN_FALLBACK_POSTGRES_USERNAME", ""},
        {"KORVALEN_FALLBACK_POSTGRES_PASSWORD", "pp"}},
       "",
       "",
       {"nd", "nu", "np", "pd", "postgres", "pp"}},
  };
  for (const DiscoveryCase& c : cases) {
    ScriptedOps s = makeScriptedOps(c.toolEnvironment);
    scriptDockerProject(*s.runner, "kv");
    s.runner->on(composeExec("kv", "korvalen-server", {"env"}),
                 envReply(c.serverEnv));
    s.runner->on(composeExec("kv", "task-manager", {"env"}),
                 envReply(c.managerEnv));
    ASSERT_TRUE(s.ops->fetchDatabaseCredentials(Context::background()).ok())
        << c.name;
    EXPECT_EQ(credentialsOf(s.ops->config()), c.expected) << c.name;
  }
}

TEST(CredentialDiscovery, NoServerEnvWhenTheToolGaveAllThreeNeo4jValues) {
  ScriptedOps s = makeScriptedOps(
      {{"KORVALEN_DB_DATABASE", "d"},
       {"KORVALEN_DB_USERNAME", "u"},
       {"KORVALEN_DB_PASSWORD", "p"},
       {"PREFECT_API_DATABASE_CONNECTION_URL", "postgres://pu:pp@h:5432/pd"}});
  scriptDockerProject(*s.runner, "kv");
  ASSERT_TRUE(s.ops->fetchDatabaseCredentials(Context::background()).ok());
  EXPECT_EQ(credentialsOf(s.ops->config()),
            (Credentials{"d", "u", "p", "pd", "pu", "pp"}));
  for (const std::string& call : s.runner->callTexts()) {
    EXPECT_THAT(call, Not(HasSubstr("exec"))) << "no container was asked";
  }
}

TEST(CredentialDiscovery, FailuresAreWarningsThatNameNoSecret) {
  testing::LogCapture log;
  const std::string badURL =
      "postgresql+asyncpg://u:hunter2@db:5432/flows?bogus=1";
  ScriptedOps s =
      makeScriptedOps({{"PREFECT_API_DATABASE_CONNECTION_URL", badURL}});
  scriptDockerProject(*s.runner, "kv");
  s.runner->on(composeExec("kv", "korvalen-server", {"env"}), exitsWith(1));
  s.runner->on(composeExec("kv", "task-manager", {"env"}),
               Reply{"PREFECT_SERVER_DATABASE_CONNECTION_URL=" + badURL});
  ASSERT_TRUE(s.ops->fetchDatabaseCredentials(Context::background()).ok());
  EXPECT_EQ(credentialsOf(s.ops->config()),
            (Credentials{"neo4j", "neo4j", "tolvq", "prefect", "postgres",
                         "wandrus"}));
  const std::string parseWarning =
      "Could not parse PREFECT_API_DATABASE_CONNECTION_URL: not a valid "
      "PostgreSQL connection URL";
  EXPECT_THAT(log.messages("warning"),
              ElementsAre(parseWarning,
                          "Could not fetch Neo4j credentials from container: "
                          "exit status 1",
                          parseWarning));
  for (const auto& line : log.lines()) {
    EXPECT_THAT(line.dump(), Not(HasSubstr("hunter2")));
  }
}

TEST(CredentialDiscovery, FailsOnlyWhenNoBackendCanBeSelected) {
  ScriptedOps s = makeScriptedOps();
  s.runner->on({"docker", "--version"}, testing::notInstalled("docker"));
  s.runner->on({"kubectl", "version", "--client"},
               testing::notInstalled("kubectl"));
  EXPECT_EQ(s.ops->fetchDatabaseCredentials(Context::background()).message(),
            "no Korvalen environment detected");
  EXPECT_EQ(s.ops->detectEnvironment(Context::background()).message(),
            "no Korvalen environment detected");
  EXPECT_EQ(credentialsOf(s.ops->config()), Credentials{});
}

TEST(ApplyPrefectConnection, EmptyChangesNothing) {
  ScriptedOps s = makeScriptedOps();
  s.ops->config().postgresUsername = "kept";
  s.ops->applyPrefectConnection("");
  EXPECT_EQ(s.ops->config().postgresUsername, "kept");
  EXPECT_THAT(s.runner->calls(), IsEmpty());
}

}  // namespace korvalen_ops_credentials_test
}  // namespace korvalen
