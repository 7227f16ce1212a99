/*
 * Tests that partialError joins failure texts with "; " under a prefix, returns success when there
 * are none even if a timeout was met, and appends the timeout's whole message while keeping it
 * findable in the chain. It also checks that PartialFailures keeps failures in order, remembers
 * only the first timeout seen through add, noteTimeout or merge, and adds no text for a timeout
 * noted alone.
 */
#include "collect/partial_failures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "exec/timeout_error.h"

namespace korvalen {
namespace partial_failures_test {

using namespace std::chrono_literals;

TEST(PartialErrorTest, Texts) {
  // wrapError puts "exit" in front, so this error's message is "exit: timed out after 60s", as the
  // last case expects.
  const Error timeout = wrapError(timeoutError(60s), "exit");
  struct Case {
    const char* name;
    std::vector<std::string> failures;
    Error firstTimeout;
    // An empty text means the call must succeed.
    const char* text;  // empty: success
  };
  const Case cases[] = {
      {"no failure is success", {}, Error(), ""},
      {"no failure is success even with a timeout", {}, timeout, ""},
      {"one failure",
       {"a.txt: exit status 1"},
       Error(),
       "partial x collection: a.txt: exit status 1"},
      {"failures joined",
       {"a", "b", "c"},
       Error(),
       "partial x collection: a; b; c"},
      {"timeout appended",
       {"a", "b"},
       timeoutError(60s),
       "partial x collection: a; b: timed out after 60s"},
      {"wrapped timeout appended whole",
       {"a"},
       timeout,
       "partial x collection: a: exit: timed out after 60s"},
  };
  for (const Case& c : cases) {
    Error err =
        partialError("partial x collection", c.failures, c.firstTimeout);
    EXPECT_EQ(err.message(), c.text) << c.name;
    // ok() must agree with an empty expected text, so a success also carries an empty message.
    EXPECT_EQ(err.ok(), std::string(c.text).empty()) << c.name;
  }
}

TEST(PartialErrorTest, TimeoutStaysInTheChain) {
  Error err = partialError("prefix", {"a", "b"}, timeoutError(60s));
  const TimeoutError* timeout = findError<TimeoutError>(err);
  ASSERT_NE(timeout, nullptr);
  EXPECT_EQ(formatCommandTimeout(timeout->timeout()), "60s");
  // A failure list with no timeout gives an error in which isTimeoutError finds nothing.
  EXPECT_FALSE(isTimeoutError(partialError("prefix", {"a"}, Error())));
}

TEST(PartialFailuresTest, RemembersOnlyTheFirstTimeout) {
  const Error first = wrapError(timeoutError(60s), "first");
  const Error second = wrapError(timeoutError(300s), "second");
  PartialFailures partial;
  EXPECT_TRUE(partial.empty());
  // makeError("exit status 1") holds no TimeoutError, so firstTimeout stays empty here.
  partial.add("a: exit status 1", makeError("exit status 1"));
  EXPECT_FALSE(partial.firstTimeout);
  partial.add("b", first);
  // second is a timeout too, but first is already kept, so the final message ends with first's 60s
  // text.
  partial.add("c", second);
  partial.add("d");
  EXPECT_TRUE(partial.firstTimeout == first);
  EXPECT_THAT(partial.failures,
              ::testing::ElementsAre("a: exit status 1", "b", "c", "d"));
  EXPECT_EQ(partialError("p", partial).message(),
            "p: a: exit status 1; b; c; d: first: timed out after 60s");
}

TEST(PartialFailuresTest, NoteTimeoutAddsNoText) {
  PartialFailures partial;
  partial.noteTimeout(timeoutError(60s));
  EXPECT_TRUE(partial.empty());
  EXPECT_TRUE(partialError("p", partial).ok());
}

TEST(PartialFailuresTest, MergeKeepsOrderAndTheEarlierTimeout) {
  const Error mine = timeoutError(60s);
  const Error theirs = timeoutError(300s);
  PartialFailures partial;
  partial.add("a");
  PartialFailures other;
  other.add("b", theirs);
  partial.merge(other);
  // partial had no timeout of its own, so merge adopts other's.
  EXPECT_TRUE(partial.firstTimeout == theirs);
  PartialFailures withOwn;
  withOwn.add("x", mine);
  // withOwn already holds mine, so other's later timeout is not taken.
  withOwn.merge(other);
  EXPECT_TRUE(withOwn.firstTimeout == mine);
  EXPECT_THAT(partial.failures, ::testing::ElementsAre("a", "b"));
}

}  // namespace partial_failures_test
}  // namespace korvalen
