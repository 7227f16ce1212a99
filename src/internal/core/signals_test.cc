#include "core/signals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>

namespace korvalen {
namespace signals_test {

using namespace std::chrono_literals;

TEST(SignalScopeTest, EachStopSignalCancelsTheContextAndIsRestored) {
  for (int signo : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signo);
    struct sigaction before {};
    ::sigaction(signo, nullptr, &before);
    {
      SignalScope scope(Context::background());
      EXPECT_FALSE(scope.context().done());
      ::raise(signo);
      EXPECT_TRUE(scope.context().waitFor(10s));
      EXPECT_EQ(scope.received(), signo);
      EXPECT_TRUE(isError(scope.context().err(), errContextCanceled()));
    }
    struct sigaction after {};
    ::sigaction(signo, nullptr, &after);
    EXPECT_EQ(before.sa_handler, after.sa_handler);
  }
}

TEST(SignalScopeTest, EndOfScopeDoesNotLeaveAHandlerBehind) {
  // What was there before: the default, or "ignore" when the test runs
  // as a background job of a shell.
  struct sigaction before {};
  ::sigaction(SIGINT, nullptr, &before);
  Context ctx = Context::background();
  {
    SignalScope scope(Context::background(), {SIGINT});
    ctx = scope.context();
  }
  EXPECT_TRUE(ctx.done()) << "the scope's context ends with the scope";
  struct sigaction now {};
  ::sigaction(SIGINT, nullptr, &now);
  EXPECT_EQ(now.sa_handler, before.sa_handler);
}

// A command's scope encloses the bundle run's: the run's scope takes the
// signals while it lives, and the command's takes them back afterwards.
TEST(SignalScopeTest, TheNewestScopeReceivesAndTheEnclosingOneResumes) {
  EXPECT_FALSE(interruptionContext().done());
  SignalScope command(Context::background());
  EXPECT_FALSE(interruptionContext().done());
  {
    SignalScope run(interruptionContext());
    ::raise(SIGINT);
    EXPECT_TRUE(run.context().waitFor(10s));
    EXPECT_TRUE(interruptionContext().done()) << "the newest scope's context";
    EXPECT_FALSE(command.context().done());
  }
  EXPECT_FALSE(interruptionContext().done()) << "back to the command's";
  ::raise(SIGTERM);
  EXPECT_TRUE(command.context().waitFor(10s));
  EXPECT_EQ(command.received(), SIGTERM);
  EXPECT_TRUE(interruptionContext().done());
}

TEST(SignalScopeTest, AnInnerScopeStartsCancelledWhenTheOuterOneWas) {
  SignalScope command(Context::background());
  ::raise(SIGHUP);
  ASSERT_TRUE(command.context().waitFor(10s));
  SignalScope run(interruptionContext());
  EXPECT_TRUE(run.context().done());
}

// Clean-up that must outlive the first signals counts them itself: its
// scope cancels nothing, yet takes the signals from the enclosing scope.
TEST(SignalScopeTest, AHandlerScopeCountsSignalsInsteadOfCancelling) {
  SignalScope command(Context::background());
  std::atomic<int> seen{0};
  {
    SignalScope cleanup(Context::background(), [&seen](int) { ++seen; });
    ::raise(SIGINT);
    ::raise(SIGTERM);
    for (int i = 0; i < 1000 && seen.load() < 2; ++i) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(seen.load(), 2);
    EXPECT_EQ(cleanup.received(), SIGINT);
    EXPECT_FALSE(cleanup.context().done());
    EXPECT_FALSE(interruptionContext().done());
  }
  EXPECT_FALSE(command.context().done());
}

TEST(InterruptionContextTest, IsTheBackgroundWithoutAScope) {
  EXPECT_FALSE(interruptionContext().done());
  EXPECT_FALSE(interruptionContext().deadline());
}

TEST(IgnoredSignalTest, IgnoresWhileAliveAndRestoresAfterwards) {
  struct sigaction before {};
  ::sigaction(SIGPIPE, nullptr, &before);
  {
    IgnoredSignal ignored(SIGPIPE);
    ::raise(SIGPIPE);  // would end the test program otherwise
    struct sigaction now {};
    ::sigaction(SIGPIPE, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
  }
  struct sigaction after {};
  ::sigaction(SIGPIPE, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

}  // namespace signals_test
}  // namespace korvalen
