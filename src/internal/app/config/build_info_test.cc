/*
 * Checks how the revision text is chosen from a stamped version and recorded VCS details, and that
 * buildRevision reads the process-wide setting.
 */
#include "config/build_info.h"

#include <gtest/gtest.h>

namespace korvalen {
namespace build_info_test {

TEST(BuildRevisionTest, StampedVersionElseRecordedRevision) {
  const struct {
    const char* setting;
    VcsInfo vcs;
    const char* expected;
  } rows[] = {
      {"v2.3.0", {"abc123", "true"}, "v2.3.0"},
      {"", {"abc123", "false"}, "abc123"},
      {"", {"abc123", "true"}, "abc123-dirty"},
      {"", {"abc123", "TRUE"}, "abc123"},
      {"", {"", ""}, "<none>"},
      {"", {"", "true"}, "<none>-dirty"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(buildRevisionFrom(row.setting, row.vcs), row.expected)
        << row.setting << " " << row.vcs.revision << " " << row.vcs.modified;
  }
}

TEST(BuildRevisionTest, ReadsTheProcessWideSetting) {
  setVersionSetting("v9.9.9");
  EXPECT_EQ(buildRevision(), "v9.9.9");
  // Clears the shared setting again so tests that run later in the same process see no stamped
  // version.
  setVersionSetting("");
  EXPECT_EQ(buildRevision(), buildRevisionFrom("", recordedVcsInfo()));
}

}  // namespace build_info_test
}  // namespace korvalen
