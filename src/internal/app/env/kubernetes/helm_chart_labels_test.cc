/*
 * Table-driven check of parseHelmChartLabels. Each case pairs raw output with the expected release
 * or nullopt. The loop compares presence first, then release name, chart and version, and tags
 * every failure with the case name.
 */
#include "env/kubernetes/helm_chart_labels.h"

#include <gtest/gtest.h>

namespace korvalen {
namespace helm_chart_labels_test {

// A nullopt in expected means no line carried a label.
struct Case {
  const char* name;
  const char* output;
  std::optional<HelmRelease> expected;
};

TEST(ParseHelmChartLabels, ProductChartFirstElseTheFirstChart) {
  // Each HelmRelease is written in field order: release name, chart, chart version.
  const Case cases[] = {
      {"enterprise chart with version", "korvalen-enterprise-1.4.2\tprod\n",
       HelmRelease{"prod", "korvalen-enterprise", "1.4.2"}},
      {"community chart", "korvalen-2.1.0\tkv",
       HelmRelease{"kv", "korvalen", "2.1.0"}},
      {"no digit after any hyphen is all chart", "my-chart\trel",
       HelmRelease{"rel", "my-chart", ""}},
      {"the product's chart wins over an earlier other chart",
       "postgresql-12.1.0\tdb\nkorvalen-2.3.0\tkv\n",
       HelmRelease{"kv", "korvalen", "2.3.0"}},
      {"only other charts: the first of them",
       "redis-17.0.1\tcache\npostgresql-12.1.0\tdb",
       HelmRelease{"cache", "redis", "17.0.1"}},
      {"workloads without the label are skipped",
       "\t\n\tkv\nkorvalen-2.3.0\tkv", HelmRelease{"kv", "korvalen", "2.3.0"}},
      {"no release annotation", "korvalen-2.3.0",
       HelmRelease{"", "korvalen", "2.3.0"}},
      {"surrounding blanks are trimmed", "  korvalen-2.3.0 \t kv  ",
       HelmRelease{"kv", "korvalen", "2.3.0"}},
      {"trailing hyphen", "chart-\tr", HelmRelease{"r", "chart-", ""}},
      {"no labels at all", "\t\n\t\n", std::nullopt},
      {"empty output", "", std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<HelmRelease> parsed = parseHelmChartLabels(c.output);
    // ASSERT_EQ returns from the whole test, so a presence mismatch stops every later case from
    // running.
    ASSERT_EQ(parsed.has_value(), c.expected.has_value()) << c.name;
    if (!parsed) continue;
    EXPECT_EQ(parsed->releaseName, c.expected->releaseName) << c.name;
    EXPECT_EQ(parsed->chart, c.expected->chart) << c.name;
    EXPECT_EQ(parsed->chartVersion, c.expected->chartVersion) << c.name;
  }
}

}  // namespace helm_chart_labels_test
}  // namespace korvalen
