/*
 * Table-driven checks of version parsing and ordering. The validity table pairs each text with
 * whether isValidVersion should accept it. It covers the required "v", short forms, pre-release
 * and build suffixes, leading zeros, empty identifiers, overflow and revision-like strings. The
 * order table lists pairs in ascending order, and each pair is compared in both directions. A last
 * test pins the cases that must compare equal.
 */
#include "updater/semver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvalen::updater {
namespace semver_test {

struct ValidityCase {
  std::string text;
  bool valid;
};

TEST(VersionValidityTest, AcceptsTaggedSemanticVersionsOnly) {
  const std::vector<ValidityCase> cases = {
      {"v1.7.2", true},
      {"v0.0.0", true},
      {"v1", true},
      {"v1.2", true},
      {"v2.3.0-rc.1", true},
      {"v2.3.0-alpha-1.beta", true},
      {"v2.3.0+build.5", true},
      {"v2.3.0-rc.1+build-7", true},
      {"2.3.0", false},  // no "v"
      {"V2.3.0", false},
      {"v", false},
      {"", false},
      {"v1.2.3.4", false},
      {"v01.2.3", false},  // leading zero
      {"v1.02.3", false},
      {"v1.2.3-01", false},  // numeric, zero
      {"v1.2.3-", false},
      {"v1.2.3-a..b", false},
      {"v1.2.3+", false},
      {"v1.2.3-ä", false},
      {"v1-rc1", false},  // short + suffix
      {"v1.2+meta", false},
      {"v1..3", false},
      {"v99999999999999999999.0.0", false},                 // overflows
      {"58272b9d0c0e2a1f6f1e0d4b9f3a5c7e8d9b0a1c", false},  // a revision
      {"58272b9-dirty", false},
      {"<none>", false},
  };
  // The text is streamed into each failure message so a failing case names itself.
  for (const ValidityCase& c : cases) {
    EXPECT_EQ(isValidVersion(c.text), c.valid) << c.text;
  }
}

struct OrderCase {
  std::string lower;
  std::string higher;
};

TEST(VersionOrderTest, OrdersAsSemanticVersioningSays) {
  const std::vector<OrderCase> cases = {
      {"v2.3.0", "v2.4.0"},
      {"v2.3.9", "v2.3.10"},
      {"v1.9.9", "v2.0.0"},
      {"v2.3.0-rc.1", "v2.3.0"},  // a pre-release before its release
      {"v2.3.0-alpha", "v2.3.0-alpha.1"},
      {"v2.3.0-alpha.1", "v2.3.0-alpha.beta"},  // numbers before words
      {"v2.3.0-alpha.beta", "v2.3.0-beta"},
      {"v2.3.0-beta.2", "v2.3.0-beta.11"},
      {"v2.3.0-rc.1", "v2.3.0-rc.2"},
      {"v1.1", "v1.1.1"},
      {"58272b9", "v0.0.1"},  // not a version: below every version
  };
  for (const OrderCase& c : cases) {
    // Checking both directions catches a comparison that returns the same sign whichever side
    // comes first.
    EXPECT_LT(compareVersions(c.lower, c.higher), 0)
        << c.lower << " < " << c.higher;
    EXPECT_GT(compareVersions(c.higher, c.lower), 0)
        << c.higher << " > " << c.lower;
  }
}

TEST(VersionOrderTest, ShortFormsAndBuildMetadataCompareEqual) {
  // Short forms fill missing numbers with zeros, so they equal the full form.
  EXPECT_EQ(compareVersions("v1", "v1.0.0"), 0);
  EXPECT_EQ(compareVersions("v1.2", "v1.2.0"), 0);
  // Build metadata is dropped when parsing, so differing or absent metadata leaves the versions
  // equal.
  EXPECT_EQ(compareVersions("v1.2.3+a", "v1.2.3+b"), 0);
  EXPECT_EQ(compareVersions("v1.2.3+a", "v1.2.3"), 0);
  // Neither text parses, so both map to the same value and compare equal.
  EXPECT_EQ(compareVersions("abc", "def"), 0) << "two non-versions";
}

}  // namespace semver_test
}  // namespace korvalen::updater
