#include "core/error.h"

#include <gtest/gtest.h>

namespace korvalen {
namespace error_test {

const Error& sentinel() {
  static const Error err = makeError("environment not found");
  return err;
}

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
  EXPECT_FALSE(wrapError(ok, "context"));
  EXPECT_FALSE(wrapWithText(ok, "text"));
  EXPECT_FALSE(joinErrors({Error(), Error()}));
  EXPECT_FALSE(isError(ok, sentinel()));
}

TEST(ErrorTest, WrapPrefixesAndKeepsIdentity) {
  Error err = wrapError(wrapError(sentinel(), "failed to detect"), "outer");
  EXPECT_EQ(err.message(), "outer: failed to detect: environment not found");
  EXPECT_TRUE(isError(err, sentinel()));
  EXPECT_FALSE(isError(err, makeError("environment not found")))
      << "identity, not text, decides";
}

TEST(ErrorTest, WrapfComposesFreeText) {
  Error cause = makeError("exit status 2");
  Error err = wrapf(cause, "{}: {}", cause, "boom");
  EXPECT_EQ(err.message(), "exit status 2: boom");
  EXPECT_TRUE(isError(err, cause));
}

TEST(ErrorTest, TypedNodesAreFoundAnywhereInTheChain) {
  Error typed = Error::of<LimitError>(60);
  Error joined = joinErrors({makeError("first"), wrapError(typed, "dump")});
  Error err = wrapError(joined, "collect");
  const LimitError* found = findError<LimitError>(err);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->limit, 60);
  EXPECT_EQ(findError<LimitError>(makeError("limit 60")), nullptr);
}

TEST(ErrorTest, JoinUsesSemicolonsAndKeepsEveryMember) {
  Error a = makeError("a failed");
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
  EXPECT_EQ(fmt::format("{}", Error()), "<nil>");
}

}  // namespace error_test
}  // namespace korvalen
