/*
 * Tests for the per-deployment backup lock. They cover a refused second holder with the exact
 * message naming the first, separate locks per deployment, release when the holder is destroyed,
 * and refusal of a link or FIFO at the lock name. They also cover how the file name is made safe,
 * and how owner text parses back or is shown quoted.
 */
#include "backup/backup_lock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/test_files.h"

namespace korvalen {
namespace backup_lock_test {

using ::testing::HasSubstr;

// A fixed pid and start time make the refusal message exact enough to compare as a whole.
BackupOwner ownerOnHost(const std::string& host) {
  BackupOwner owner;
  owner.host = host;
  owner.pid = 4242;
  owner.startedAt = "2026-12-16T03:00:00Z";
  return owner;
}

TEST(BackupLock, ASecondHolderIsRefusedNamingTheFirst) {
  testing::TempDir dir;
  Expected<BackupLock> first =
      BackupLock::acquire(dir.path(), "docker", "kv", ownerOnHost("ops-1"));
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ(first->path(), dir.join(".korvalen_backup_lock_docker_kv"));
  struct stat info {};
  ASSERT_EQ(::stat(first->path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  Expected<BackupLock> second =
      BackupLock::acquire(dir.path(), "docker", "kv", ownerOnHost("ops-2"));
  ASSERT_FALSE(second.ok());
  // The holder part is the first owner's text as read from the lock file: host, pid and start
  // time, with text fields quoted.
  EXPECT_EQ(second.error().message(),
            "another backup of Compose project \"kv\" is already running "
            "(host \"ops-1\", pid 4242, started \"2026-12-16T03:00:00Z\"; lock "
            "file " +
                first->path() + "); wait for it to finish");

  // Another deployment has a lock of its own; and the lock goes with its
  // holder.
  EXPECT_TRUE(
      BackupLock::acquire(dir.path(), "kubernetes", "kv", ownerOnHost("x"))
          .ok());
  { BackupLock gone = std::move(*first); }
  // The lock moved into `gone` is destroyed at the end of the block above, which closes its
  // descriptor and drops the flock, so the same deployment can be locked again.
  EXPECT_TRUE(
      BackupLock::acquire(dir.path(), "docker", "kv", ownerOnHost("ops-2"))
          .ok());
}

TEST(BackupLock, NeverThroughALinkNorIntoSomethingElse) {
  testing::TempDir dir;
  const std::string target = dir.join("elsewhere");
  testing::writeTestFile(target, "keep");
  // A symbolic link already sits at the lock name, pointing at a file that must stay unchanged.
  std::filesystem::create_symlink(target,
                                  dir.join(backupLockFileName("docker", "kv")));
  Expected<BackupLock> linked =
      BackupLock::acquire(dir.path(), "docker", "kv", ownerOnHost("h"));
  ASSERT_FALSE(linked.ok());
  EXPECT_THAT(linked.error().message(), HasSubstr("failed to take the backup "
                                                  "lock"));
  EXPECT_EQ(testing::readTestFile(target), "keep");

  // The FIFO cannot hang the open, because acquire opens non-blocking; the regular-file check then
  // refuses it.
  ASSERT_EQ(::mkfifo(dir.join(backupLockFileName("docker", "q")).c_str(), 0600),
            0);
  Expected<BackupLock> fifo =
      BackupLock::acquire(dir.path(), "docker", "q", ownerOnHost("h"));
  ASSERT_FALSE(fifo.ok());
  EXPECT_THAT(fifo.error().message(), HasSubstr("not a regular file"));
}

TEST(BackupLock, TheNameIsOneSafeComponent) {
  // Slashes become "_" while dots stay, so the name remains one component inside the directory.
  EXPECT_EQ(backupLockFileName("kubernetes", "../../etc"),
            ".korvalen_backup_lock_kubernetes_.._.._etc");
  // An empty target becomes "_", which gives the doubled underscore after "docker".
  EXPECT_EQ(backupLockFileName("docker", ""), ".korvalen_backup_lock_docker__");
}

TEST(BackupOwner, TheTextReadsBackAndOddTextIsShownQuoted) {
  const BackupOwner owner = ownerOnHost("ops-1");
  std::optional<BackupOwner> parsed = BackupOwner::parse(owner.text() + "\n");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->host, "ops-1");
  EXPECT_EQ(parsed->pid, 4242);
  EXPECT_EQ(parsed->startedAt, "2026-12-16T03:00:00Z");
  // Per these cases, parse rejects a negative pid and fields given out of order.
  EXPECT_FALSE(BackupOwner::parse("host=a pid=-1 started=x").has_value());
  EXPECT_FALSE(BackupOwner::parse("pid=1 host=a started=x").has_value());
  // A control byte comes back as escape text inside the quotes, and the trailing newline is
  // dropped.
  EXPECT_EQ(describeBackupOwner("\x1b[2Jrm -rf /\n"),
            "owner \"\\x1b[2Jrm -rf /\"");
}

}  // namespace backup_lock_test
}  // namespace korvalen
