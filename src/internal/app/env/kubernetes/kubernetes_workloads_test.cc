/*
 * Table checks for the selector helpers and the workload-list parser: the order of the four
 * selectors podSelectors returns, which selector strings match which label maps, and how
 * parseWorkloadList reads names and both label maps or refuses malformed input.
 */
#include "env/kubernetes/kubernetes_workloads.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace korvalen {
namespace kubernetes_workloads_test {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(PodSelectors, InTheOrderTheyAreTried) {
  EXPECT_THAT(
      podSelectors("database"),
      ElementsAre("app.kubernetes.io/component=database", "app=database",
                  "component=database", "korvalen/service=database"));
}

TEST(SelectorMatchesLabels, EveryTermMustHold) {
  // Each row gives a selector, the labels and the expected result; the rows cover spacing around
  // '=', '=' inside a value, an empty value, empty terms, an empty label map and selectors with no
  // terms.
  const struct {
    const char* selector;
    LabelMap labels;
    bool matches;
  } cases[] = {
      {"a=1, b", {{"a", "1"}, {"b", "anything"}}, true},
      {"a=1, b", {{"a", "2"}, {"b", "x"}}, false},
      {"a=1, b", {{"a", "1"}}, false},
      {"a = 1", {{"a", "1"}}, true},
      {"a=1=2", {{"a", "1=2"}}, true},
      {"a=", {{"a", ""}}, true},
      {"a=1,,", {{"a", "1"}}, true},
      {"a=1", {}, false},
      {"", {{"a", "1"}}, false},
      {"  ", {{"a", "1"}}, false},
      {",", {{"a", "1"}}, false},
      {"app.kubernetes.io/component=database",
       {{"app.kubernetes.io/component", "database"}, {"x", "y"}},
       true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(selectorMatchesLabels(c.selector, c.labels), c.matches)
        << "\"" << c.selector << "\"";
  }
}

TEST(ParseWorkloadList, ReadsNamesSelectorAndTemplateLabels) {
  // metadata.labels and spec.replicas are not read; the second item, with an empty spec, gets two
  // empty label maps.
  Expected<std::vector<KubernetesWorkload>> parsed = parseWorkloadList(R"({
    "apiVersion": "v1", "kind": "List",
    "items": [
      {"metadata": {"name": "kv-db", "labels": {"ignored": "yes"}},
       "spec": {"replicas": 1,
                "selector": {"matchLabels": {"app.kubernetes.io/instance": "kv"}},
                "template": {"metadata": {"labels": {
                    "app.kubernetes.io/instance": "kv",
                    "app.kubernetes.io/component": "database"}}}}},
      {"metadata": {"name": "bare"}, "spec": {}}
    ]})");
  ASSERT_TRUE(parsed.ok()) << parsed.error().message();
  ASSERT_EQ(parsed->size(), 2u);
  EXPECT_EQ((*parsed)[0].name, "kv-db");
  EXPECT_EQ((*parsed)[0].selectorLabels,
            (LabelMap{{"app.kubernetes.io/instance", "kv"}}));
  EXPECT_EQ((*parsed)[0].templateLabels,
            (LabelMap{{"app.kubernetes.io/instance", "kv"},
                      {"app.kubernetes.io/component", "database"}}));
  EXPECT_EQ((*parsed)[1].name, "bare");
  EXPECT_THAT((*parsed)[1].selectorLabels, IsEmpty());
  EXPECT_THAT((*parsed)[1].templateLabels, IsEmpty());

  // An empty items array is a valid, empty list.
  Expected<std::vector<KubernetesWorkload>> empty =
      parseWorkloadList(R"({"items": []})");
  ASSERT_TRUE(empty.ok());
  EXPECT_THAT(*empty, IsEmpty());
}

TEST(ParseWorkloadList, MalformedListsAreErrors) {
  // Text that is not JSON, items that is an object instead of an array, and a label value that is
  // a number are each errors.
  for (const char* text :
       {"not json", R"({"items": {}})",
        R"({"items": [{"spec": {"selector": {"matchLabels": {"a": 1}}}}]})"}) {
    EXPECT_FALSE(parseWorkloadList(text).ok()) << text;
  }
}

}  // namespace kubernetes_workloads_test
}  // namespace korvalen
