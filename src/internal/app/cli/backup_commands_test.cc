#include "cli/backup_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command_services.h"
#include "cli/run_command_line.h"
#include "support/scripted_runner.h"
#include "support/test_files.h"
#include "support/test_ops.h"

namespace korvalen::cli {
namespace backup_commands_test {

using ::testing::HasSubstr;
using Variables = std::map<std::string, std::string>;

// A request the backup cannot carry out is refused before the tool looks
// at the deployment: no docker or kubectl call at all, so nothing can have
// been paused, stopped or written.
TEST(BackupCreateCommand, ImpossibleRequestsAreRefusedBeforeAnythingRuns) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    Variables env;
    std::string error;
  } cases[] = {
      {"unknown metadata",
       {"--neo4j-metadata", "everything"},
       {},
       "invalid --neo4j-metadata: \"everything\" is not one of all, users, "
       "roles, none"},
      {"metadata in upper case",
       {"--neo4j-metadata=ALL"},
       {},
       "invalid --neo4j-metadata: \"ALL\" is not one of all, users, roles, "
       "none"},
      {"metadata from the variable",
       {},
       {{"KORVALEN_NEO4J_METADATA", "users,roles"}},
       "invalid --neo4j-metadata: \"users,roles\" is not one of all, users, "
       "roles, none"},
      {"plakar backend",
       {"--force"},
       {{"KORVALEN_BACKEND", "plakar"}},
       "the plakar backup backend is not available in this build yet"},
      {"redact without force",
       {"--redact"},
       {},
       "--redact is a destructive operation that replaces all attribute "
       "values in the database with random UUIDs; use --force to confirm"},
      {"negative pause", {"--sleep-after=-1s"}, {}, "invalid --sleep-after"},
      {"upload without a bucket",
       {"--force", "--upload-s3", "--keep-local"},
       {},
       "S3 bucket is required when S3 upload/download is enabled (use "
       "--s3-bucket or KORVALEN_S3_BUCKET)"},
      {"upload from the variable without a bucket",
       {"--force"},
       {{"KORVALEN_UPLOAD_S3", "true"}},
       "S3 bucket is required when S3 upload/download is enabled (use "
       "--s3-bucket or KORVALEN_S3_BUCKET)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir backups;
    Variables env = c.env;
    env["KORVALEN_BACKUP_DIR"] = backups.path();
    auto runner = std::make_shared<testing::ScriptedRunner>();
    CommandServices services{testing::environmentOf(env), runner,
                             standardBackends()};
    std::vector<const char*> argv = {"korvalen-collect", "backup", "create"};
    for (const std::string& arg : c.args) argv.push_back(arg.c_str());
    std::ostringstream out, err;

    EXPECT_EQ(runCommandLine(static_cast<int>(argv.size()), argv.data(),
                             services, {out, err}),
              1);
    EXPECT_THAT(err.str(), HasSubstr("Error: " + c.error));
    EXPECT_THAT(runner->callTexts(), ::testing::IsEmpty());
    EXPECT_THAT(testing::filesIn(backups.path()), ::testing::IsEmpty());
  }
}

// Each value neo4j-admin takes for the online backup's metadata reaches
// the request as itself; the default is "all".
TEST(BackupCreateCommand, MetadataValuesNeo4jAdminTakes) {
  const struct {
    std::vector<std::string> args;
    Variables env;
    Neo4jBackupMetadata metadata;
    const char* word;
  } cases[] = {
      {{}, {}, Neo4jBackupMetadata::All, "all"},
      {{"--neo4j-metadata", "all"}, {}, Neo4jBackupMetadata::All, "all"},
      {{"--neo4j-metadata", "users"}, {}, Neo4jBackupMetadata::Users, "users"},
      {{"--neo4j-metadata=roles"}, {}, Neo4jBackupMetadata::Roles, "roles"},
      {{},
       {{"KORVALEN_NEO4J_METADATA", "none"}},
       Neo4jBackupMetadata::None,
       "none"},
      {{"--neo4j-metadata", "roles"},
       {{"KORVALEN_NEO4J_METADATA", "bogus"}},
       Neo4jBackupMetadata::Roles,
       "roles"},
  };
  for (const auto& c : cases) {
    CLI::App create;
    BackupCreateFlags flags;
    flags.neo4jMetadata.addTo(create, "metadata");
    std::vector<const char*> argv = {"create"};
    for (const std::string& arg : c.args) argv.push_back(arg.c_str());
    create.parse(static_cast<int>(argv.size()), argv.data());

    Expected<BackupRequest> request =
        backupRequestFrom(flags, testing::environmentOf(c.env));
    ASSERT_TRUE(request) << c.word << ": " << request.error().message();
    EXPECT_EQ(request->neo4jMetadata, c.metadata) << c.word;
    EXPECT_EQ(neo4jBackupMetadataName(request->neo4jMetadata), c.word);
  }
}

}  // namespace backup_commands_test
}  // namespace korvalen::cli
