/*
 * Tests the timeout helpers: formatCommandTimeout keeps whole seconds as "Ns" and uses the
 * standard notation otherwise, the error text names the applied limit, isTimeoutError finds the
 * error by type through wrapping and joining but never by its text, and timeoutIfDeadlinePassed
 * replaces only a failed run whose context deadline has passed.
 */
#include "exec/timeout_error.h"

#include <gtest/gtest.h>

#include <thread>

namespace korvalen {
namespace timeout_error_test {

using namespace std::chrono_literals;

TEST(FormatCommandTimeoutTest, WholeSecondsStayInSeconds) {
  struct Case {
    Duration limit;
    const char* text;
  };
  const Case cases[] = {
      {60s, "60s"},     {90s, "90s"},     {1h, "3600s"},       {0s, "0s"},
      {1500ms, "1.5s"}, {250ms, "250ms"}, {61500ms, "1m1.5s"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formatCommandTimeout(c.limit), c.text);
  }
}

TEST(TimeoutErrorTest, TextNamesTheLimit) {
  EXPECT_EQ(timeoutError(60s).message(), "timed out after 60s");
  EXPECT_EQ(timeoutError(90s).message(), "timed out after 90s");
  EXPECT_EQ(timeoutError(1500ms).message(), "timed out after 1.5s");
  EXPECT_EQ(findError<TimeoutError>(timeoutError(90s))->timeout(), 90s);
}

TEST(TimeoutErrorTest, RecognisedByTypeThroughWrapping) {
  Error wrapped = wrapError(wrapError(timeoutError(5s), "inner"), "outer");
  EXPECT_TRUE(isTimeoutError(wrapped));
  EXPECT_TRUE(isTimeoutError(joinErrors({makeError("a"), wrapped})));
  EXPECT_FALSE(isTimeoutError(makeError("timed out after 5s")));
  EXPECT_FALSE(isTimeoutError(Error()));
}

TEST(TimeoutErrorTest, OnlyAFailedRunPastItsDeadlineIsATimeout) {
  auto passed = withTimeout(Context::background(), 1ms);
  // Sleeping 5ms past a 1ms deadline makes sure the deadline has passed before the checks run.
  std::this_thread::sleep_for(5ms);
  auto cancelled = withCancel(Context::background());
  cancelled.cancel();
  const Error failure = makeError("signal: killed");

  EXPECT_TRUE(
      isTimeoutError(timeoutIfDeadlinePassed(failure, passed.context, 200ms)));
  // A run without an error stays without one, even though its deadline passed.
  EXPECT_FALSE(timeoutIfDeadlinePassed(Error(), passed.context, 200ms));
  // A cancelled context has not passed a deadline, so the failure comes back unchanged.
  EXPECT_EQ(timeoutIfDeadlinePassed(failure, cancelled.context, 200ms),
            failure);
}

}  // namespace timeout_error_test
}  // namespace korvalen
