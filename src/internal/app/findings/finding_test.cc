/*
 * Tests a finding's two JSON forms, including the exact key order of the manifest form, and
 * evidenceText's masking, control-character escaping and cutting on a character boundary.
 */
#include "findings/finding.h"

#include <gtest/gtest.h>

#include "findings/evidence.h"

namespace korvalen {
namespace finding_test {

TEST(FindingTest, JsonCarriesEvidenceTextOnlyOutsideTheManifest) {
  // Aggregate initialisation, so the values follow Finding's field order.
  const Finding finding{"redis-evicted-keys", FindingSeverity::Warning, "cache",
                        "Redis evicted keys", "cache/redis_info.txt",   42,
                        "evicted_keys:17"};
  EXPECT_EQ(findingManifestJson(finding).dump(),
            R"({"rule":"redis-evicted-keys","severity":"warning",)"
            R"("service":"cache","summary":"Redis evicted keys",)"
            R"("evidence_path":"cache/redis_info.txt","evidence_line":42})");
  EXPECT_EQ(findingJson(finding)["evidence_text"], "evicted_keys:17");
  EXPECT_EQ(findingSeverityText(FindingSeverity::Error), "error");
  EXPECT_EQ(findingSeverityText(FindingSeverity::Info), "info");
}

struct EvidenceCase {
  std::string line;
  std::string text;
};

TEST(EvidenceTest, LineIsMaskedEscapedAndBounded) {
  const EvidenceCase cases[] = {
      {"FATAL: password authentication failed",
       "FATAL: password "
       "authentication failed"},
      {"DB_PASSWORD=hunter2", "DB_PASSWORD=********"},
      {"connect postgres://app:hunter2@db:5432/x failed",
       "connect postgres://app:********@db:5432/x failed"},
      {"bell\x07 and \x1b[2J clear\r", "bell\\u0007 and \\u001b[2J clear"},
      {std::string(1000, 'a'), std::string(kEvidenceTextLimit, 'a') + "..."},
      // Never cut inside a character.
      {std::string(kEvidenceTextLimit - 1, 'a') + "\xc3\xa9" + "tail",
       std::string(kEvidenceTextLimit - 1, 'a') + "..."},
  };
  for (const EvidenceCase& c : cases) {
    EXPECT_EQ(evidenceText(c.line), c.text) << c.line.substr(0, 60);
  }
}

}  // namespace finding_test
}  // namespace korvalen
