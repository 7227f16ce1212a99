/*
 * Checks safeSkip and safeRun against the context of a scripted test run. Skip decisions and
 * returned errors pass through unchanged, and anything a collector's function throws comes back as
 * a "panic:" error. Each test builds its Collector values inline from lambdas and inspects the
 * GuardedSkip or Error it gets back.
 */
#include "collect/collector_guard.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "support/test_collect_run.h"

namespace korvalen {
namespace collector_guard_test {

class CollectorGuard : public ::testing::Test {
 protected:
  // cc_ refers into run_, which is declared first and so is constructed first; swapping the two
  // members would bind cc_ to an object not yet built.
  CollectorGuard() : cc_(run_.cc()) {}

  testing::TestCollectRun run_;
  CollectContext& cc_;
};

TEST_F(CollectorGuard, WithoutASkipFunctionNothingIsSkipped) {
  const GuardedSkip decision = safeSkip(Collector{"metrics", {}, {}}, cc_);
  EXPECT_FALSE(decision.skip);
  EXPECT_EQ(decision.reason, "");
  EXPECT_TRUE(decision.error.ok());
}

TEST_F(CollectorGuard, SkipDecisionsAndAbortsOfSkipFunctions) {
  struct Case {
    const char* name;
    SkipFunction skip;
    bool skipped;
    std::string reason;
    std::string error;
  };
  const Case cases[] = {
      {"runs", [](CollectContext&) { return SkipDecision{}; }, false, "", ""},
      {"skips",
       [](CollectContext&) {
         return SkipDecision{true, "not requested"};
       },
       true, "not requested", ""},
      {"throws",
       [](CollectContext&) -> SkipDecision {
         // std::out_of_range is a std::exception, so its what() text follows "panic: "; the int
         // thrown in the next case is not, and gives the fixed unknown-exception message.
         throw std::out_of_range("no replica 3");
       },
       false, "", "panic: no replica 3"},
      {"throws a number", [](CollectContext&) -> SkipDecision { throw 7; },
       false, "", "panic: unknown exception"},
  };
  for (const Case& c : cases) {
    const GuardedSkip decision = safeSkip(Collector{c.name, c.skip, {}}, cc_);
    EXPECT_EQ(decision.skip, c.skipped) << c.name;
    EXPECT_EQ(decision.reason, c.reason) << c.name;
    EXPECT_EQ(decision.error.message(), c.error) << c.name;
  }
}

TEST_F(CollectorGuard, RunErrorsPassAndAbortsBecomeErrors) {
  const Error own = makeError("exit status 1");
  EXPECT_TRUE(
      safeRun(Collector{"ok", {}, [](CollectContext&) { return Error(); }}, cc_)
          .ok());
  // A returned error comes back equal to the very one the run function made, not rewrapped.
  EXPECT_EQ(
      safeRun(Collector{"own", {}, [&](CollectContext&) { return own; }}, cc_),
      own);
  EXPECT_EQ(safeRun(Collector{"throws",
                              {},
                              [](CollectContext&) -> Error {
                                throw std::runtime_error("bad json");
                              }},
                    cc_)
                .message(),
            "panic: bad json");
  EXPECT_EQ(safeRun(Collector{"throws text",
                              {},
                              [](CollectContext&) -> Error {
                                // A thrown std::string is not a std::exception, so its text "odd"
                                // does not reach the message.
                                throw std::string("odd");
                              }},
                    cc_)
                .message(),
            "panic: unknown exception");
  // Calling an empty std::function throws std::bad_function_call, and the test expects its what()
  // text; the guard reports it like any other throw.
  EXPECT_EQ(safeRun(Collector{"no run function", {}, {}}, cc_).message(),
            "panic: bad_function_call");
}

TEST_F(CollectorGuard, GuardsOnlyTheMemberItIsAskedFor) {
  int skipCalls = 0;
  int runCalls = 0;
  const Collector collector{"both",
                            [&](CollectContext&) {
                              ++skipCalls;
                              return SkipDecision{};
                            },
                            [&](CollectContext&) {
                              ++runCalls;
                              return Error();
                            }};
  // The results go to consumeError because only the call counts matter: safeSkip calls only the
  // skip function and safeRun only the run function.
  consumeError(safeSkip(collector, cc_));
  EXPECT_EQ(skipCalls, 1);
  EXPECT_EQ(runCalls, 0);
  consumeError(safeRun(collector, cc_));
  EXPECT_EQ(skipCalls, 1);
  EXPECT_EQ(runCalls, 1);
}

}  // namespace collector_guard_test
}  // namespace korvalen
