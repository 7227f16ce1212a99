/*
 * Builds, serializes and reads back the record a backup archive carries about itself.
 * createBackupMetadata fills a record for a new run, and the caller then adds the checksums and
 * the two flags. encodeBackupMetadata writes indented JSON in a fixed key order, and
 * decodeBackupMetadata parses such text, returning an error instead of throwing on bad input. The
 * backup ID is the archive file name with its suffix cut off.
 */
#include "backup/backup_metadata.h"

#include <cstdint>
#include <limits>

#include <nlohmann/json.hpp>

#include "config/build_info.h"
#include "core/ascii_case.h"
#include "core/json_text.h"
#include "core/time_text.h"

namespace korvalen {

std::string backupFilenameAt(std::chrono::system_clock::time_point time) {
  return kBackupArchivePrefix + localStamp(time) + kBackupArchiveSuffix;
}

std::string backupIDFromFilename(const std::string& filename) {
  const std::string suffix = kBackupArchiveSuffix;
  // The strict comparison keeps a name that is only the suffix whole: ".tar.gz" stays ".tar.gz"
  // instead of becoming empty, while "x.tar.gz" gives "x".
  if (filename.size() > suffix.size() && filename.ends_with(suffix)) {
    return filename.substr(0, filename.size() - suffix.size());
  }
  return filename;
}

BackupMetadata createBackupMetadata(const std::string& backupID,
                                    bool includeTaskManager,
                                    const std::string& korvalenVersion,
                                    const std::string& edition) {
  BackupMetadata metadata;
  metadata.backupID = backupID;
  metadata.createdAt = rfc3339UtcSeconds(std::chrono::system_clock::now());
  metadata.toolVersion = buildRevision();
  metadata.korvalenVersion = korvalenVersion;
  // The list always starts with "database", so it is never empty; the task-manager entry follows
  // only when asked for.
  metadata.components = {"database"};
  if (includeTaskManager) metadata.components.push_back("task-manager-db");
  metadata.neo4jEdition = asciiLower(edition);
  return metadata;
}

Expected<std::string> encodeBackupMetadata(const BackupMetadata& metadata) {
  // ordered_json keeps keys in insertion order, and that is what fixes the key order of the
  // output.
  nlohmann::ordered_json json;
  json["metadata_version"] = metadata.metadataVersion;
  json["backup_id"] = metadata.backupID;
  json["created_at"] = metadata.createdAt;
  json["tool_version"] = metadata.toolVersion;
  json["korvalen_version"] = metadata.korvalenVersion;
  json["components"] = metadata.components;
  // std::map iterates in ascending key order, so checksum keys come out sorted whatever order they
  // were inserted in.
  if (!metadata.checksums.empty()) {
    nlohmann::ordered_json checksums = nlohmann::ordered_json::object();
    for (const auto& [path, digest] : metadata.checksums) {
      checksums[path] = digest;
    }
    json["checksums"] = std::move(checksums);
  }
  if (!metadata.neo4jEdition.empty()) {
    json["neo4j_edition"] = metadata.neo4jEdition;
  }
  // False flags are left out rather than written; the decoder reads an absent flag as false, so
  // both forms round-trip.
  if (metadata.redacted) json["redacted"] = true;
  if (metadata.encrypted) json["encrypted"] = true;
  return encodeIndentedJson(json);
}

Expected<BackupMetadata> decodeBackupMetadata(const std::string& text) {
  nlohmann::json json =
      nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded() || !json.is_object()) {
    return makeError("invalid backup metadata: not a JSON object");
  }
  // A missing member makes at() throw, and a mistyped one makes get() or value() throw; the catch
  // turns either into an error carrying the library's message.
  try {
    BackupMetadata metadata;
    // A number beyond 64 bits parses as a floating-point value, whose
    // conversion would be undefined: only a whole number in range is read.
    const nlohmann::json& version = json.at("metadata_version");
    if (!version.is_number_integer() ||
        (version.is_number_unsigned() &&
         version.get<std::uint64_t>() >
             static_cast<std::uint64_t>(
                 std::numeric_limits<std::int64_t>::max()))) {
      return makeError(
          "invalid backup metadata: metadata_version is not a whole number");
    }
    metadata.metadataVersion = version.get<std::int64_t>();
    metadata.backupID = json.at("backup_id").get<std::string>();
    metadata.createdAt = json.at("created_at").get<std::string>();
    metadata.toolVersion = json.at("tool_version").get<std::string>();
    metadata.korvalenVersion = json.at("korvalen_version").get<std::string>();
    metadata.components = json.at("components").get<std::vector<std::string>>();
    if (json.contains("checksums")) {
      metadata.checksums =
          json.at("checksums").get<std::map<std::string, std::string>>();
    }
    metadata.neo4jEdition = json.value("neo4j_edition", "");
    metadata.redacted = json.value("redacted", false);
    metadata.encrypted = json.value("encrypted", false);
    return metadata;
  } catch (const nlohmann::json::exception& failure) {
    return errorf("invalid backup metadata: {}", failure.what());
  }
}

}  // namespace korvalen
