#include "backup/create_backup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backup/encryption/recipient_key.h"
#include "support/log_capture.h"
#include "support/scripted_ops.h"
#include "support/test_files.h"

namespace korvalen {
namespace create_backup_test {

using ::testing::IsEmpty;

// What this build cannot do is found before the deployment is looked at:
// a backup that would end in a refusal must not first pause, stop the
// services or leave an archive behind (retention was refused only once the
// archive existed). Every request here asks for an upload, for which this
// build has no S3 client to prune the bucket with.
TEST(CreateBackup, WhatCannotBeDoneIsRefusedBeforeAnyCommand) {
  const struct {
    const char* name;
    std::string backend;
    RetentionConfig retention;
    bool upload;
    bool redact;
    std::string error;
    std::vector<std::string> warnings;
  } cases[] = {
      {"retention of an upload without an S3 client",
       "tarball",
       {.count = 3},
       true,
       false,
       "retention of the S3 bucket needs an S3 client, which this build does "
       "not have",
       {}},
      // The archive's options do not apply to snapshots; only the
      // confirmation of --redact is wanted.
      {"plakar with an upload and redact without force",
       "plakar",
       {.count = 3},
       true,
       true,
       "--redact is a destructive operation that replaces all attribute "
       "values in the database with random UUIDs; use --force to confirm",
       {"retention not yet supported for the plakar backend; skipping "
        "retention (no backups will be pruned)"}},
      {"redact without force",
       "tarball",
       {},
       false,
       true,
       "--redact is a destructive operation that replaces all attribute "
       "values in the database with random UUIDs; use --force to confirm",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    Configuration config;
    config.backupDir = dir.join("backups");
    config.backend.name = c.backend;
    config.retention = c.retention;
    testing::ScriptedOps s = testing::makeScriptedOps({}, std::move(config));
    testing::scriptDockerProject(*s.runner, "kv");
    BackupRequest request;
    request.redact = c.redact;
    request.uploadToS3 = c.upload;
    testing::LogCapture log;

    Error err = createBackup(*s.ops, Context::background(), request,
                             BackupTimings{.communityPause = {}});

    EXPECT_EQ(err.message(), c.error);
    EXPECT_THAT(s.runner->callTexts(), IsEmpty());
    EXPECT_FALSE(testing::pathExists(dir.join("backups")));
    EXPECT_EQ(log.messages("warning"), c.warnings);
  }
}

// Encrypting to a key nobody holds would make a backup nobody can read: a
// build without a built-in recipient key wants the key file, and says so
// before anything runs.
TEST(CreateBackup, EncryptionWithoutAnyRecipientKeyIsRefusedUpFront) {
  if (hasBuiltInRecipientKey()) GTEST_SKIP() << "this build has a built-in key";
  testing::TempDir dir;
  Configuration config;
  config.backupDir = dir.join("backups");
  testing::ScriptedOps s = testing::makeScriptedOps({}, std::move(config));
  testing::scriptDockerProject(*s.runner, "kv");
  BackupRequest request;
  request.encrypt = true;

  Error err = createBackup(*s.ops, Context::background(), request,
                           BackupTimings{.communityPause = {}});

  EXPECT_EQ(err.message(),
            "--encrypt needs the recipient's public key file: this build has "
            "no built-in recipient key; give one with --encryption-key");
  EXPECT_THAT(s.runner->callTexts(), IsEmpty());
  EXPECT_FALSE(testing::pathExists(dir.join("backups")));
  request.encryptionKeyPath = dir.join("recipient.pub");
  EXPECT_TRUE(checkBackupRequest(request, Configuration{}).ok());
}

TEST(CreateBackup, TheStandardRequestIsAccepted) {
  EXPECT_TRUE(
      checkBackupRequest(BackupRequest::standard(), Configuration{}).ok());
}

}  // namespace create_backup_test
}  // namespace korvalen
