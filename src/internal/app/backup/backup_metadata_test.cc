/*
 * Checks how the archive name and backup ID are derived, the exact JSON layout of the metadata,
 * and that decoding refuses missing members and any version outside whole signed 64-bit numbers.
 * The JSON test encodes one full and one bare record, then decodes the full text and altered
 * copies of it.
 */
#include "backup/backup_metadata.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "config/build_info.h"

namespace korvalen {
namespace backup_metadata_test {

TEST(BackupFilename, LocalTimeStampAndIdWithoutSuffix) {
  ::setenv("TZ", "Europe/Berlin", 1);
  ::tzset();
  // 2025-11-12T13:25:01Z is 14:25:01 in Berlin.
  const auto time =
      std::chrono::system_clock::time_point(std::chrono::seconds(1762953901));
  // TZ is set around the call so the local-time stamp is predictable, and reset afterwards so
  // later tests see the default zone.
  EXPECT_EQ(backupFilenameAt(time), "korvalen_backup_20251112_142501.tar.gz");
  ::unsetenv("TZ");
  ::tzset();

  const struct {
    const char* name;
    const char* id;
  } cases[] = {
      {"korvalen_backup_20251112_142501.tar.gz",
       "korvalen_backup_20251112_142501"},
      {".tar.gz", ".tar.gz"},
      {"x.tar.gz", "x"},
      {"korvalen_backup_1.tar", "korvalen_backup_1.tar"},
  };
  // ".tar.gz" keeps its whole name because the suffix must be strictly shorter than the name; the
  // ".tar" name lacks the suffix and is kept too.
  for (const auto& c : cases) EXPECT_EQ(backupIDFromFilename(c.name), c.id);
}

TEST(BackupMetadataJson, FieldOrderSortedChecksumsAndOmittedKeys) {
  BackupMetadata metadata = createBackupMetadata(
      "korvalen_backup_20251112_142501", true, "2.3.0", "COMMUNITY");
  metadata.createdAt = "2025-11-12T13:25:01Z";
  // The map sorts on insertion, so the expected text lists "database/neo4j.dump" first although it
  // is given second here.
  metadata.checksums = {{"prefect.dump", std::string(64, 'b')},
                        {"database/neo4j.dump", std::string(64, 'a')}};
  Expected<std::string> text = encodeBackupMetadata(metadata);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text,
            "{\n"
            "    \"metadata_version\": 2025111200,\n"
            "    \"backup_id\": \"korvalen_backup_20251112_142501\",\n"
            "    \"created_at\": \"2025-11-12T13:25:01Z\",\n"
            "    \"tool_version\": \"" +
                buildRevision() +
                "\",\n"
                "    \"korvalen_version\": \"2.3.0\",\n"
                "    \"components\": [\n"
                "        \"database\",\n"
                "        \"task-manager-db\"\n"
                "    ],\n"
                "    \"checksums\": {\n"
                "        \"database/neo4j.dump\": \"" +
                std::string(64, 'a') +
                "\",\n"
                "        \"prefect.dump\": \"" +
                std::string(64, 'b') +
                "\"\n"
                "    },\n"
                "    \"neo4j_edition\": \"community\"\n"
                "}");

  // No task manager and an empty edition: the only component is "database", there is no
  // "neo4j_edition" key, and no "checksums" key since none are set.
  BackupMetadata bare =
      createBackupMetadata("korvalen_backup_x", false, "unknown", "");
  bare.redacted = true;
  bare.encrypted = true;
  nlohmann::ordered_json json =
      nlohmann::ordered_json::parse(encodeBackupMetadata(bare).value());
  EXPECT_FALSE(json.contains("checksums"));
  EXPECT_FALSE(json.contains("neo4j_edition"));
  EXPECT_EQ(json["components"], nlohmann::json::array({"database"}));
  EXPECT_EQ(json["redacted"], true);
  EXPECT_EQ(json["encrypted"], true);

  Expected<BackupMetadata> back = decodeBackupMetadata(*text);
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(back->checksums, metadata.checksums);
  EXPECT_EQ(back->neo4jEdition, "community");
  // This text has no metadata_version and a backup_id of the wrong type, so decoding must report
  // an error rather than throw.
  EXPECT_FALSE(decodeBackupMetadata("{\"backup_id\": 3}").ok());
  // The archive may come from anywhere: a version beyond 64 bits, beyond
  // the signed range or not whole is refused, not converted.
  for (const char* version :
       {"1e40", "18446744073709551615", "2025111200.5", "\"2025111200\""}) {
    // Each case starts from the valid text, so only the version differs.
    nlohmann::json changed = nlohmann::json::parse(*text);
    changed["metadata_version"] = nlohmann::json::parse(version);
    EXPECT_FALSE(decodeBackupMetadata(changed.dump()).ok()) << version;
  }
}

}  // namespace backup_metadata_test
}  // namespace korvalen
