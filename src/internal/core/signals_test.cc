#include "core/signals.h"

#include <gtest/gtest.h>

#include <csignal>

namespace korvalen {
namespace signals_test {

using namespace std::chrono_literals;

TEST(SignalScopeTest, SignalCancelsTheContextAndDispositionIsRestored) {
  struct sigaction before {};
  ::sigaction(SIGTERM, nullptr, &before);
  {
    SignalScope scope(Context::background(), {SIGINT, SIGTERM});
    EXPECT_FALSE(scope.context().done());
    ::raise(SIGTERM);
    EXPECT_TRUE(scope.context().waitFor(10s));
    EXPECT_EQ(scope.received(), SIGTERM);
    EXPECT_TRUE(isError(scope.context().err(), errContextCanceled()));
  }
  struct sigaction after {};
  ::sigaction(SIGTERM, nullptr, &after);
  EXPECT_EQ(before.sa_handler, after.sa_handler);
}

TEST(SignalScopeTest, EndOfScopeDoesNotLeaveAHandlerBehind) {
  Context ctx = Context::background();
  {
    SignalScope scope(Context::background(), {SIGINT});
    ctx = scope.context();
  }
  EXPECT_TRUE(ctx.done()) << "the scope's context ends with the scope";
  struct sigaction now {};
  ::sigaction(SIGINT, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

}  // namespace signals_test
}  // namespace korvalen
