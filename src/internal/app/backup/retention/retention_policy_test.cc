/*
 * Tests the retention rules through selectPrunable, sortBackupRefsNewestFirst and retentionKeeps,
 * using names built from one fixed local time. Each case gives its backups as ages. Each age is
 * subtracted from that time and formatted into a name. Expectations are positions in the
 * newest-first order. The helpers turn name lists into BackupRef lists and back, so the results
 * can be compared as plain strings.
 */
#include "backup/retention/retention_policy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

namespace korvalen {
namespace retention_policy_test {

using std::chrono::hours;
using std::chrono::seconds;
using Names = std::vector<std::string>;

constexpr seconds kDay = hours(24);

// A local noon in February: no clock change in the days before it, so
// that "seven days" between two names is 7 × 24 hours everywhere.
TimePoint fixedNow() {
  // All fields start at zero, so minutes and seconds are zero and the result is a whole second,
  // the precision the names carry.
  std::tm fields{};
  fields.tm_year = 2025 - 1900;
  fields.tm_mon = 1;
  fields.tm_mday = 20;
  fields.tm_hour = 12;
  // -1 lets mktime work out from the time zone whether daylight saving applies.
  fields.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&fields));
}

// Formats `time` as local time, to the second, between the archive prefix and `suffix`.
std::string nameAt(TimePoint time, const char* suffix = ".tar.gz") {
  const std::time_t t = std::chrono::system_clock::to_time_t(time);
  std::tm fields{};
  ::localtime_r(&t, &fields);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &fields);
  return std::string("korvalen_backup_") + stamp + suffix;
}

std::vector<BackupRef> refsOf(const Names& names) {
  std::vector<BackupRef> refs;
  for (const std::string& name : names) refs.push_back(BackupRef{name});
  return refs;
}

Names namesOf(const std::vector<BackupRef>& refs) {
  Names names;
  for (const BackupRef& ref : refs) names.push_back(ref.name);
  return names;
}

// The edge cases of the two rules. Ages are given newest first; the
// backups are handed over in reverse, as a listing may order them.
TEST(SelectPrunable, TheRulesAddUpAndNeverPruneTheNewest) {
  // `kept` holds positions in the newest-first order of `ages`; every other position is expected
  // among the candidates, both lists newest first. For days 7, an age of seven days less a second
  // is 604799 s, which is 6 whole days, under 7, so it is kept; exactly seven days is 604800 s,
  // which is 7 whole days, not under 7, so it is pruned.
  const struct {
    const char* name;
    RetentionConfig policy;
    std::vector<seconds> ages;  // newest first
    std::vector<std::size_t> kept;
  } cases[] = {
      {"count 1 keeps only the newest of five",
       {.days = 0, .count = 1},
       {hours(1), hours(25), hours(49), hours(73), hours(97)},
       {0}},
      {"days 7 keeps what is younger than exactly seven days",
       {.days = 7, .count = 0},
       {hours(10), 7 * kDay - seconds(1), 7 * kDay, 8 * kDay},
       {0, 1}},
      {"days 7 keeps the newest even when older",
       {.days = 7, .count = 0},
       {8 * kDay, 9 * kDay, 30 * kDay},
       {0}},
      {"exactly seven days old is pruned by the days rule alone",
       {.days = 7, .count = 0},
       {hours(1), 7 * kDay},
       {0}},
      {"exactly seven days old is kept by the count rule",
       {.days = 7, .count = 2},
       {hours(1), 7 * kDay},
       {0, 1}},
      {"days 2 keeps more than count 3",
       {.days = 2, .count = 3},
       {hours(1), hours(5), hours(10), hours(20), hours(60), hours(72)},
       {0, 1, 2, 3}},
      {"count 3 keeps more than days 2",
       {.days = 2, .count = 3},
       {hours(50), hours(60), hours(70), hours(80)},
       {0, 1, 2}},
      {"both rules off keep everything",
       {.days = 0, .count = 0},
       {hours(1), 30 * kDay, 300 * kDay},
       {0, 1, 2}},
      {"negative rules are off",
       {.days = -1, .count = -5},
       {hours(1), 30 * kDay},
       {0, 1}},
      {"a huge days rule keeps everything",
       {.days = INT64_MAX, .count = 0},
       {hours(1), 3000 * kDay},
       {0, 1}},
      {"a huge count rule keeps everything",
       {.days = 0, .count = INT64_MAX},
       {hours(1), 3000 * kDay},
       {0, 1}},
      {"a name from the future is the newest",
       {.days = 1, .count = 0},
       {-hours(5), hours(1), hours(30)},
       {0, 1}},
      {"no backups at all", {.days = 1, .count = 1}, {}, {}},
  };
  const TimePoint now = fixedNow();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Names newestFirst;
    // A negative age gives a name later than now, and the days rule keeps it because its age is
    // below zero.
    for (seconds age : c.ages) newestFirst.push_back(nameAt(now - age));
    Names expectedKept, expectedCandidates;
    for (std::size_t i = 0; i < newestFirst.size(); ++i) {
      const bool kept =
          std::find(c.kept.begin(), c.kept.end(), i) != c.kept.end();
      (kept ? expectedKept : expectedCandidates).push_back(newestFirst[i]);
    }
    // Reversed so the newest comes last; the expected order then depends on selectPrunable's own
    // sorting.
    Names listed(newestFirst.rbegin(), newestFirst.rend());

    RetentionSelection selection =
        selectPrunable(refsOf(listed), c.policy, now);

    EXPECT_EQ(namesOf(selection.kept), expectedKept);
    EXPECT_EQ(namesOf(selection.candidates), expectedCandidates);
  }
}

// Within one second the encrypted name sorts first, so with count 1 it is
// the one kept; names that carry no valid time are neither kept nor
// pruned, and do not take a place of the count.
TEST(SelectPrunable, TiesByNameAndInvalidNamesIgnored) {
  const TimePoint now = fixedNow();
  const std::string plain = nameAt(now - hours(1));
  const std::string encrypted = nameAt(now - hours(1), ".tar.gz.enc");
  const std::string older = nameAt(now - hours(2));
  // Besides three real backups, the listing holds two backup-like names and a file with another
  // name, all expected in neither list; with count 2 none of them takes a place, so `plain`, not
  // `older`, is second.
  const Names listed = {plain,     "korvalen_backup_20251399_000000.tar.gz",
                        older,     "notes.txt",
                        encrypted, "korvalen_backup_latest.tar.gz"};

  RetentionSelection one =
      selectPrunable(refsOf(listed), {.days = 0, .count = 1}, now);
  // Both names share their second. `.tar.gz` is a prefix of `.tar.gz.enc`, so the longer name is
  // greater in byte order and wins the descending tie-break.
  EXPECT_EQ(namesOf(one.kept), Names{encrypted});
  EXPECT_EQ(namesOf(one.candidates), (Names{plain, older}));

  RetentionSelection two =
      selectPrunable(refsOf(listed), {.days = 0, .count = 2}, now);
  EXPECT_EQ(namesOf(two.kept), (Names{encrypted, plain}));
  EXPECT_EQ(namesOf(two.candidates), Names{older});
}

TEST(SortBackupRefsNewestFirst, ByTimeThenNameDescending) {
  const TimePoint now = fixedNow();
  const std::string a = nameAt(now - hours(3));
  const std::string b = nameAt(now - hours(1));
  const std::string bEnc = nameAt(now - hours(1), ".tar.gz.enc");
  const std::string c = nameAt(now - kDay * 400);
  std::vector<BackupRef> refs = refsOf({a, bEnc, c, b});

  sortBackupRefsNewestFirst(refs);

  // By time, b and bEnc (one hour old) come before a (three hours) and c (400 days); the tie
  // between b and bEnc goes to the greater name.
  EXPECT_EQ(namesOf(refs), (Names{bEnc, b, a, c}));
}

// Each rule on its own, at the place in the newest-first order that the
// caller gives.
TEST(RetentionKeeps, TheNewestAlwaysAndOthersByTheirRules) {
  const TimePoint now = fixedNow();
  const std::string old = nameAt(now - 100 * kDay);
  EXPECT_TRUE(retentionKeeps(old, 0, {.days = 1, .count = 0}, now));
  // At index 1 with days 1, an age of 100 whole days is not under 1 and count is off, so the
  // backup goes; with days 101 the same age is under the limit.
  EXPECT_FALSE(retentionKeeps(old, 1, {.days = 1, .count = 0}, now));
  EXPECT_TRUE(retentionKeeps(old, 1, {.days = 101, .count = 0}, now));
  EXPECT_TRUE(retentionKeeps(old, 4, {.days = 0, .count = 5}, now));
  // Count 5 keeps indexes 0 to 4; index 5 is the sixth backup and falls out.
  EXPECT_FALSE(retentionKeeps(old, 5, {.days = 0, .count = 5}, now));
}

}  // namespace retention_policy_test
}  // namespace korvalen
