#include "backup/retention/backup_names.h"

#include <gtest/gtest.h>

#include <ctime>

namespace korvalen {
namespace backup_names_test {

// Only a real local date and time makes a backup archive name: the
// pattern alone lets month 13 or hour 24 through, and retention must
// never list (and so never delete) such a file.
TEST(BackupTimestamp, OnlyRealDatesAndTimesAreBackupNames) {
  const struct {
    const char* name;
    bool valid;
  } cases[] = {
      {"korvalen_backup_20250301_140512.tar.gz", true},
      {"korvalen_backup_20250301_140512.tar.gz.enc", true},
      {"korvalen_backup_20240229_000000.tar.gz", true},   // leap day
      {"korvalen_backup_20250229_000000.tar.gz", false},  // no leap year
      {"korvalen_backup_19000229_000000.tar.gz", false},  // century
      {"korvalen_backup_20000229_120000.tar.gz", true},   // 400-year rule
      {"korvalen_backup_20251399_000000.tar.gz", false},
      {"korvalen_backup_20251301_000000.tar.gz", false},
      {"korvalen_backup_20250001_000000.tar.gz", false},
      {"korvalen_backup_20250100_000000.tar.gz", false},
      {"korvalen_backup_20250431_000000.tar.gz", false},
      {"korvalen_backup_20251231_235959.tar.gz", true},
      {"korvalen_backup_20251231_240000.tar.gz", false},
      {"korvalen_backup_20251231_236000.tar.gz", false},
      {"korvalen_backup_20251231_235960.tar.gz", false},
      // Past what the clock can count: never a backup, never pruned.
      {"korvalen_backup_99991231_235959.tar.gz", false},
      {"korvalen_backup_00010101_000000.tar.gz", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(backupTimestamp(c.name).has_value(), c.valid) << c.name;
    EXPECT_EQ(isBackupArchiveName(c.name), c.valid) << c.name;
  }
}

// The whole name must match: a backup name inside a longer one, another
// suffix or a "_2" copy is some other file.
TEST(BackupTimestamp, OtherNamesAndSubStringsAreNotBackupNames) {
  for (const char* name : {
           "",
           "notes.txt",
           "korvalen_backup_latest.tar.gz",
           "korvalen_backup_20250301_140512",
           "korvalen_backup_20250301_140512.tar",
           "korvalen_backup_20250301_140512.tar.gz.enc.tmp",
           "korvalen_backup_20250301_140512.tar.gz.part",
           "korvalen_backup_20250301_140512_2.tar.gz",
           "old_korvalen_backup_20250301_140512.tar.gz",
           " korvalen_backup_20250301_140512.tar.gz",
           "korvalen_backup_20250301_140512.tar.gz\n",
           "korvalen_backup_20250301_140512.tar.gzXenc",
           "korvalen_backup_2025030_1405120.tar.gz",
           "korvalen_backup_20250301-140512.tar.gz",
           "korvalen_backup_20250301_140512.enc",
           "dir/korvalen_backup_20250301_140512.tar.gz",
           "KORVALEN_BACKUP_20250301_140512.tar.gz",
       }) {
    EXPECT_FALSE(isBackupArchiveName(name)) << '"' << name << '"';
  }
}

// The time is the name's digits read as local time; the encrypted form
// carries the same time as the plain one.
TEST(BackupTimestamp, TheDigitsAreLocalTime) {
  std::tm fields{};
  fields.tm_year = 2025 - 1900;
  fields.tm_mon = 2;
  fields.tm_mday = 1;
  fields.tm_hour = 14;
  fields.tm_min = 5;
  fields.tm_sec = 12;
  fields.tm_isdst = -1;
  const auto expected =
      std::chrono::system_clock::from_time_t(std::mktime(&fields));
  EXPECT_EQ(backupTimestamp("korvalen_backup_20250301_140512.tar.gz"),
            expected);
  EXPECT_EQ(backupTimestamp("korvalen_backup_20250301_140512.tar.gz.enc"),
            expected);
}

}  // namespace backup_names_test
}  // namespace korvalen
