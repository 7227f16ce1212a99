/*
 * Checks the plan's names and order, which collectors run alone, and that the benchmark and the
 * backup skip unless their option is set.
 */
#include "collect/collect_plan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_collect_run.h"

namespace korvalen {
namespace collect_plan_test {

using ::testing::ElementsAre;

const Collector& entryNamed(const std::vector<Collector>& plan,
                            const std::string& name) {
  for (const Collector& collector : plan) {
    if (collector.name == name) return collector;
  }
  // Throwing instead of returning keeps a missing name from yielding a reference to nothing; the
  // test then fails on the exception.
  throw std::out_of_range("no collector " + name);
}

TEST(CollectPlanTest, EighteenCollectorsInRunOrder) {
  std::vector<std::string> names;
  for (const Collector& collector : collectPlan(CollectOptions{}, {})) {
    names.push_back(collector.name);
  }
  // The first eight names follow kBundleServices under logs/; a new or moved collector changes
  // this list.
  EXPECT_THAT(
      names,
      ElementsAre("logs/korvalen-server", "logs/task-worker", "logs/database",
                  "logs/message-queue", "logs/cache", "logs/task-manager",
                  "logs/task-manager-db", "logs/task-manager-background-svc",
                  "database-logs", "message-queue-status", "cache-status",
                  "task-worker-state", "task-manager-state", "server-info",
                  "telemetry", "metrics", "benchmark", "backup"));
}

// With several workers these two run by themselves: the benchmark loads the
// deployment on purpose, the backup stops and starts services.
TEST(CollectPlanTest, OnlyTheBenchmarkAndTheBackupRunAlone) {
  std::vector<std::string> alone;
  for (const Collector& collector : collectPlan(CollectOptions{}, {})) {
    if (collector.concurrency == Concurrency::Alone) {
      alone.push_back(collector.name);
    }
  }
  EXPECT_THAT(alone, ElementsAre("benchmark", "backup"));
}

TEST(CollectPlanTest, OptionalCollectorsRunOnlyWhenAskedFor) {
  const struct {
    const char* collector;
    // A pointer to a bool member of CollectOptions, so one loop can switch either option.
    bool CollectOptions::*option;
  } cases[] = {
      {"benchmark", &CollectOptions::benchmark},
      {"backup", &CollectOptions::includeBackup},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.collector);
    testing::TestCollectRun run;
    // The plan is built before the option changes, so the second skip call shows the rule reads
    // cc.opts when called, not the options passed to collectPlan.
    const std::vector<Collector> plan = collectPlan(run.cc().opts, {});
    const Collector& collector = entryNamed(plan, c.collector);
    // Default options leave both switches off, so both collectors skip with the reason "not
    // requested".
    SkipDecision decision = collector.skip(run.cc());
    EXPECT_TRUE(decision.skip);
    EXPECT_EQ(decision.reason, "not requested");
    // .* sets the chosen member on the run's own options, e.g. opts.benchmark = true for the first
    // case.
    run.cc().opts.*c.option = true;
    EXPECT_FALSE(collector.skip(run.cc()).skip);
  }
}

}  // namespace collect_plan_test
}  // namespace korvalen
