/*
 * Tests the Error and Expected types: success values, wrapping and joining with the message text
 * they build, matching by identity through isError, typed nodes found with findError, and fmt
 * formatting. A file-local sentinel gives the tests a fixed identity, and a small ErrorNode
 * subclass gives them a typed payload to search for. When KORVALEN_ERROR_CHECKS is on, death tests
 * show which ways of holding and then dropping a failure end the process, and a last test walks
 * through the ways of looking at or handing on a failure that must not.
 */
#include "core/error.h"

#include <gtest/gtest.h>

namespace korvalen {
namespace error_test {

// Built once in a function-local static, so every call returns the same object and isError can
// match it by identity across tests.
const Error& sentinel() {
  static const Error err = sentinelError("environment not found");
  return err;
}

// Carries an int beside its message so findError can hand back typed data; the text is "limit "
// plus the number, so the typed-node test can show that a plain error with the same text is not
// found.
struct LimitError : ErrorNode {
  explicit LimitError(int l)
      : ErrorNode("limit " + std::to_string(l)), limit(l) {}
  int limit;
};

TEST(ErrorTest, SuccessIsEmptyAndWrapsToSuccess) {
  Error ok;
  EXPECT_FALSE(ok);
  EXPECT_TRUE(ok.ok());
  EXPECT_EQ(ok.message(), "");
  // Wrapping or joining only successes gives a success again, so a result can be wrapped without
  // being tested first.
  EXPECT_FALSE(wrapError(ok, "context"));
  EXPECT_FALSE(wrapWithText(ok, "text"));
  EXPECT_FALSE(joinErrors({Error(), Error()}));
  EXPECT_FALSE(isError(ok, sentinel()));
}

TEST(ErrorTest, WrapPrefixesAndKeepsIdentity) {
  Error err = wrapError(wrapError(sentinel(), "failed to detect"), "outer");
  // Each wrap puts its context and ": " in front of the inner message, with the outermost context
  // first.
  EXPECT_EQ(err.message(), "outer: failed to detect: environment not found");
  EXPECT_TRUE(isError(err, sentinel()));
  EXPECT_FALSE(isError(err, makeError("environment not found")))
      << "identity, not text, decides";
}

TEST(ErrorTest, WrapfAppendsTheCause) {
  Error cause = makeError("exit status 2");
  // The formatted text comes first and the cause's message follows after ": "; a success given to
  // wrapf stays a success.
  Error err = wrapf(cause, "failed to copy {} to {}", "a.txt", "redis");
  EXPECT_EQ(err.message(), "failed to copy a.txt to redis: exit status 2");
  EXPECT_TRUE(isError(err, cause));
  EXPECT_FALSE(wrapf(Error(), "failed to copy {}", "a.txt"));
}

TEST(ErrorTest, WrapWithTextKeepsTheWholeGivenText) {
  Error cause = makeError("exit status 2");
  // Unlike wrapError, this does not append the cause's message: the given text is the whole
  // message, yet isError still finds the cause.
  Error err = wrapWithText(cause, "docker run failed: exit status 2: boom");
  EXPECT_EQ(err.message(), "docker run failed: exit status 2: boom");
  EXPECT_TRUE(isError(err, cause));
}

TEST(ErrorTest, TypedNodesAreFoundAnywhereInTheChain) {
  Error typed = Error::of<LimitError>(60);
  // The typed node sits inside a wrap that is one member of a join, under another wrap, so the
  // search must descend through both kinds of node.
  Error joined = joinErrors({makeError("first"), wrapError(typed, "dump")});
  Error err = wrapError(joined, "collect");
  const LimitError* found = findError<LimitError>(err);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->limit, 60);
  EXPECT_EQ(findError<LimitError>(makeError("limit 60")), nullptr);
}

TEST(ErrorTest, JoinUsesSemicolonsAndKeepsEveryMember) {
  Error a = makeError("a failed");
  // The success member adds no segment, so only the two failures are joined with "; ".
  Error err = joinErrors({a, Error(), wrapError(sentinel(), "b failed")});
  EXPECT_EQ(err.message(), "a failed; b failed: environment not found");
  EXPECT_TRUE(isError(err, a));
  EXPECT_TRUE(isError(err, sentinel()));
  EXPECT_EQ(joinErrors({a}), a) << "a single failure is returned as is";
}

TEST(ErrorTest, ExpectedCarriesValueOrError) {
  Expected<int> good = 7;
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 7);
  EXPECT_FALSE(good.error());

  Expected<std::string> bad = wrapError(sentinel(), "lookup");
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(isError(bad.error(), sentinel()));
}

TEST(ErrorTest, FormatsWithFmt) {
  EXPECT_EQ(fmt::format("Command failed: {}", makeError("x")),
            "Command failed: x");
  // A success formats as "<nil>" rather than as an empty string.
  EXPECT_EQ(fmt::format("{}", Error()), "<nil>");
}

#if KORVALEN_ERROR_CHECKS

// A failure that nobody looks at must end the process, wherever it was
// last held; each case below is one way of holding and then abandoning it.
TEST(ErrorCheckDeathTest, UncheckedFailureAborts) {
  // The threadsafe style runs each death check in a freshly started copy of the test binary
  // instead of a plain fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH({ Error err = makeError("disk full"); },
               "unchecked error: disk full");
  EXPECT_DEATH(
      {
        Error err = makeError("first");
        err = makeError("second");
        EXPECT_TRUE(err);
      },
      "unchecked error: first")
      << "assigning over a failure drops it";
  EXPECT_DEATH(
      {
        Error err = makeError("copied");
        EXPECT_TRUE(err);
        Error copy = err;
      },
      "unchecked error: copied")
      << "a copy owes its own check, even of a checked failure";
  EXPECT_DEATH(
      {
        Error err = makeError("moved");
        EXPECT_TRUE(err);
        Error moved = std::move(err);
      },
      "unchecked error: moved");
  // Testing ok() on the Expected does not cover the Error taken out of it: that Error owes its own
  // check.
  EXPECT_DEATH(
      {
        Error err = makeError("returned by a getter");
        Expected<int> bad = err;
        EXPECT_FALSE(bad.ok());
        Error taken = bad.error();
      },
      "unchecked error: returned by a getter");
  EXPECT_DEATH({ Expected<int> bad = makeError("never tested"); },
               "unchecked error: never tested");
  // An Expected built from a success Error aborts with its own message instead of passing as a
  // failure.
  EXPECT_DEATH({ consumeError(Expected<int>(Error())); },
               "Expected given a success as its failure")
      << "a failed Expected whose error() would read as success";
  EXPECT_DEATH({ Error wrapped = wrapError(makeError("cause"), "outer"); },
               "unchecked error: outer: cause");
  EXPECT_DEATH(
      {
        Error sentinel = sentinelError("not found");
        Error copy = sentinel;
      },
      "unchecked error: not found")
      << "a sentinel owes nothing, a copy handed out does";
}

TEST(ErrorCheckDeathTest, ValueOfAFailureAbortsWithItsMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Expected<std::string> bad = makeError("no such service");
        EXPECT_FALSE(bad.ok());
        (void)bad.value().size();
      },
      "value of a failed Expected: no such service");
  EXPECT_DEATH(
      {
        Expected<int> bad = makeError("parse failed");
        (void)*bad;
      },
      "value of a failed Expected: parse failed");
}

TEST(ErrorCheckTest, LookedAtOrHandedOnFailuresDoNotAbort) {
  // Each step would abort the test binary if it left a failure unchecked.
  Error success;
  Error moveOfSuccess = std::move(success);
  Error copyOfSuccess = moveOfSuccess;
  Expected<int> good = 3;
  Expected<int> copyOfGood = good;

  EXPECT_TRUE(makeError("tested by bool"));
  EXPECT_FALSE(makeError("tested by ok").ok());
  EXPECT_EQ(makeError("read").message(), "read");
  // consumeError counts as a look, both for a temporary and for a named failure.
  consumeError(makeError("dropped on purpose"));
  Error named = makeError("dropped by name");
  consumeError(named);

  Error cause = makeError("cause");
  Error wrapped = wrapError(cause, "outer");
  Error formatted = wrapf(wrapped, "again {}", 2);
  Error replaced = wrapWithText(formatted, "whole text");
  EXPECT_EQ(replaced.message(), "whole text");

  Error first = makeError("first");
  Error second = makeError("second");
  Error joined = joinErrors({first, Error(), second});
  EXPECT_EQ(joined.message(), "first; second");
  Error single = makeError("single");
  EXPECT_EQ(joinErrors({single}).message(), "single");

  Error stored;
  Error source = makeError("stored");
  stored = source;
  EXPECT_TRUE(stored);
  Error target = makeError("moved in");
  Error destination = std::move(target);
  EXPECT_TRUE(destination);

  Expected<int> bad = makeError("in an Expected");
  Error taken = bad.error();
  EXPECT_EQ(taken.message(), "in an Expected");
  Expected<int> tested = makeError("tested Expected");
  EXPECT_FALSE(tested);
  consumeError(Expected<int>(makeError("dropped Expected")));
  Expected<int> copyOfBad = makeError("copied Expected");
  Expected<int> copied = copyOfBad;
  EXPECT_FALSE(copied.ok());
  EXPECT_TRUE(isError(wrapError(sentinel(), "outer"), sentinel()));
  EXPECT_EQ(fmt::format("{}", makeError("formatted")), "formatted");
}

#endif

}  // namespace error_test
}  // namespace korvalen
