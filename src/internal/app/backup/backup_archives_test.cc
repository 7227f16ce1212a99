/*
 * Tests for checking a backup archive against its own checksums, with archives built here in a
 * temporary directory the way the tool lays them out. writeBackup computes the SHA-256 of two dump
 * files into the metadata and writes a tar.gz with a "backup/" top directory. Before writing, it
 * hands the metadata and then the entry list to a TamperedBackup, so each case changes only what
 * it needs. The cases cover a plain archive, an encrypted copy with damaged or extra bytes,
 * entries that are unsafe to unpack, and checksums that leave out a listed component.
 */
#include "backup/backup_archives.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "backup/backup_metadata.h"
#include "backup/checksums.h"
#include "backup/encrypted_archive_check.h"
#include "backup/encryption/encrypt_file.h"
#include "backup/encryption/private_key_file.h"
#include "backup/encryption/recipient_key.h"
#include "support/test_archive.h"
#include "support/test_files.h"

namespace korvalen {
namespace backup_archives_test {

using ::testing::HasSubstr;

// calculateSHA256 takes a path, so the content goes through one fixed scratch file that each call
// overwrites. A failure throws, so the test stops instead of going on with a wrong digest.
std::string digestOf(const testing::TempDir& dir, const std::string& content) {
  const std::string path = dir.join("digest_input");
  testing::writeTestFile(path, content);
  Expected<std::string> digest = calculateSHA256(path);
  if (!digest) throw std::runtime_error(digest.error().message());
  return *digest;
}

// Permissions are fixed here and in fileEntry, so cases differ only in name, type and content.
testing::ArchivedEntry directoryEntry(const std::string& name) {
  testing::ArchivedEntry entry;
  entry.name = name;
  entry.type = AE_IFDIR;
  entry.perm = 0755;
  return entry;
}

testing::ArchivedEntry fileEntry(const std::string& name,
                                 const std::string& content) {
  testing::ArchivedEntry entry;
  entry.name = name;
  entry.type = AE_IFREG;
  entry.perm = 0644;
  entry.content = content;
  return entry;
}

// A backup archive as the tool writes it, after `tamper` had its way with
// the metadata and the list of entries.
struct TamperedBackup {
  // Both hooks default to doing nothing, so `{}` gives the archive as written, and a designated
  // initializer can set just one of them.
  std::function<void(BackupMetadata&)> metadata = [](BackupMetadata&) {};
  std::function<void(std::vector<testing::ArchivedEntry>&)> entries =
      [](std::vector<testing::ArchivedEntry>&) {};
};

std::string writeBackup(const testing::TempDir& dir,
                        const TamperedBackup& tamper) {
  const std::string dump = "neo4j dump bytes";
  const std::string prefect = "prefect dump bytes";
  // The backup ID matches the file name written below, which the tests expect back as backupID.
  BackupMetadata metadata = createBackupMetadata(
      "korvalen_backup_20260101_000000", true, "2.3.0", "community");
  // Checksum keys are relative to the "backup/" top directory: "database/neo4j.dump" names the
  // entry "backup/database/neo4j.dump".
  metadata.checksums["database/neo4j.dump"] = digestOf(dir, dump);
  metadata.checksums["prefect.dump"] = digestOf(dir, prefect);
  // The metadata hook runs after the digests are filled in and before encoding, so its changes are
  // what the archive's backup_information.json holds.
  tamper.metadata(metadata);
  Expected<std::string> encoded = encodeBackupMetadata(metadata);
  if (!encoded) throw std::runtime_error(encoded.error().message());

  // Cases depend on this order: index 3 is the Neo4j dump, the last entry is prefect.dump, and the
  // first three are the two directories and the metadata.
  std::vector<testing::ArchivedEntry> entries = {
      directoryEntry("backup"),
      fileEntry("backup/backup_information.json", *encoded),
      directoryEntry("backup/database"),
      fileEntry("backup/database/neo4j.dump", dump),
      fileEntry("backup/prefect.dump", prefect),
  };
  // Entries are changed after the metadata is encoded, so a case removes a file and its checksum
  // separately.
  tamper.entries(entries);
  const std::string path = dir.join("korvalen_backup_20260101_000000.tar.gz");
  testing::writeArchive(path, entries, [](testing::ArchivedEntry&) {});
  return path;
}

void append(std::vector<testing::ArchivedEntry>& entries,
            testing::ArchivedEntry entry) {
  entries.push_back(std::move(entry));
}

// filesChecked counts the two checksummed dumps; backup_information.json itself has no checksum
// and is not counted.
TEST(VerifyBackupArchive, AnArchiveAsWrittenPasses) {
  testing::TempDir dir;
  Expected<VerifiedBackup> verified = verifyBackupArchive(writeBackup(dir, {}));
  ASSERT_TRUE(verified.ok()) << verified.error().message();
  EXPECT_EQ(verified->backupID, "korvalen_backup_20260101_000000");
  EXPECT_EQ(verified->filesChecked, 2u);
}

// An encrypted archive is checked as a stream, and the whole file with it:
// damage after the archive's own end fails it too.
TEST(VerifyEncryptedBackupArchive, ChecksTheArchiveAndEveryByteOfTheFile) {
  testing::TempDir dir;
  Expected<std::string> publicKey = generateKeyPairFile(dir.join("key.pem"));
  ASSERT_TRUE(publicKey.ok()) << publicKey.error().message();
  Expected<PublicKey> recipient = loadPublicKeyFromBase64(*publicKey);
  ASSERT_TRUE(recipient.ok());
  // The plain archive is written first and then encrypted next to it, with ".enc" appended to its
  // name.
  const std::string plain = writeBackup(dir, {});
  const std::string encrypted = plain + ".enc";
  const Context ctx = Context::background();
  ASSERT_TRUE(encryptFile(ctx, plain, encrypted, *recipient).ok());

  Expected<VerifiedBackup> verified =
      verifyEncryptedBackupArchive(ctx, encrypted, dir.join("key.pem"));
  ASSERT_TRUE(verified.ok()) << verified.error().message();
  EXPECT_EQ(verified->backupID, "korvalen_backup_20260101_000000");
  EXPECT_EQ(verified->filesChecked, 2u);

  const std::string bytes = testing::readTestFile(encrypted);
  std::string flipped = bytes;
  // Both expected messages speak of a single chunk ("chunk 0", "the last of 1"), so changing the
  // final byte damages that chunk and it fails authentication.
  flipped.back() ^= 1;
  const struct {
    const char* name;
    std::string file;
    const char* error;
  } cases[] = {
      {"flipped tag", flipped, "chunk 0 failed authentication"},
      {"extra bytes", bytes + "x", "unexpected data after the last of 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case overwrites the same file, so only the current case's bytes are verified.
    const std::string path = dir.join("bad.tar.gz.enc");
    testing::writeTestFile(path, c.file);
    Expected<VerifiedBackup> bad =
        verifyEncryptedBackupArchive(ctx, path, dir.join("key.pem"));
    ASSERT_FALSE(bad.ok());
    EXPECT_THAT(bad.error().message(), HasSubstr("failed to verify " + path));
    EXPECT_THAT(bad.error().message(), HasSubstr(c.error));
  }
}

// Each archive would unpack outside its directory, through a link, or
// restore without a component that it claims to hold; each is refused
// with the entry or file that is wrong.
TEST(VerifyBackupArchive, RefusesWhatAnUnpackOrARestoreMustNotMeet) {
  const struct {
    const char* what;
    TamperedBackup tamper;
    const char* error;
  } cases[] = {
      {"a name that climbs out",
       {.entries =
            [](auto& entries) {
              // Both ".." components climb out past "backup" and then past the archive root.
              append(entries,
                     fileEntry("backup/../../etc/cron.d/evil", "* * * * *"));
            }},
       "entry \"backup/../../etc/cron.d/evil\" climbs out of the archive"},
      {"a name that is only ..",
       {.entries =
            [](auto& entries) { append(entries, directoryEntry("..")); }},
       "entry \"../\" climbs out of the archive"},
      {"an absolute name",
       {.entries =
            [](auto& entries) {
              append(entries, fileEntry("/etc/passwd", "root::0:0::/:"));
            }},
       "entry \"/etc/passwd\" has an absolute name"},
      {"a symbolic link",
       {.entries =
            [](auto& entries) {
              testing::ArchivedEntry link;
              link.name = "backup/database/store";
              link.type = AE_IFLNK;
              link.perm = 0777;
              link.symlink = "/etc";
              append(entries, link);
            }},
       "entry \"backup/database/store\" is a symbolic link"},
      {"a hard link",
       {.entries =
            [](auto& entries) {
              testing::ArchivedEntry link;
              link.name = "backup/database/extra";
              link.type = AE_IFREG;
              link.perm = 0644;
              // A regular-file entry that carries a hard-link target is refused even though the
              // target, prefect.dump, is inside the archive.
              link.hardlink = "backup/prefect.dump";
              append(entries, link);
            }},
       "entry \"backup/database/extra\" is a hard link"},
      {"no checksums at all",
       {.metadata = [](BackupMetadata& m) { m.checksums.clear(); },
        .entries =
            [](auto& entries) {
              // This keeps "backup", the metadata and "backup/database". With the checksums
              // cleared as well, the only failure left is the empty checksum list.
              entries.resize(3);  // the directories and the metadata
            }},
       "backup_information.json lists no checksums"},
      {"the database listed but none of its files checked",
       {.metadata =
            [](BackupMetadata& m) { m.checksums.erase("database/neo4j.dump"); },
        .entries =
            [](auto& entries) {
              // The dump and its checksum are both removed, but the metadata still lists the
              // database component, so the refusal comes from the component rule and not from a
              // missing file.
              entries.erase(entries.begin() + 3);  // the Neo4j dump
            }},
       "component database has no file under database/ in the checksums"},
      {"the task-manager database listed but its dump not checked",
       {.metadata =
            [](BackupMetadata& m) { m.checksums.erase("prefect.dump"); },
        .entries = [](auto& entries) { entries.pop_back(); }},
       "component task-manager-db has no checksum for prefect.dump"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a fresh directory because writeBackup always writes the same file name.
    testing::TempDir dir;
    Expected<VerifiedBackup> verified =
        verifyBackupArchive(writeBackup(dir, c.tamper));
    ASSERT_FALSE(verified.ok());
    EXPECT_THAT(verified.error().message(), HasSubstr(c.error));
  }
}

TEST(VerifyBackupArchive, ABackupWithoutTheTaskManagerNeedsNoPrefectDump) {
  testing::TempDir dir;
  Expected<VerifiedBackup> verified = verifyBackupArchive(
      writeBackup(dir, {.metadata =
                            [](BackupMetadata& m) {
                              // Without task-manager-db in the components, prefect.dump is no
                              // longer required, so dropping it from the checksums and the entries
                              // leaves one checked file.
                              m.components = {"database"};
                              m.checksums.erase("prefect.dump");
                            },
                        .entries = [](auto& entries) { entries.pop_back(); }}));
  ASSERT_TRUE(verified.ok()) << verified.error().message();
  EXPECT_EQ(verified->filesChecked, 1u);
}

}  // namespace backup_archives_test
}  // namespace korvalen
