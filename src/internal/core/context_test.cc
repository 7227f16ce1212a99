/*
 * Tests for Context. The background root never finishes. Cancelling a parent reaches its children
 * but not unrelated contexts. A child's deadline is capped by its parent's. A cancel from another
 * thread wakes a waiter. A Canceler that leaves scope cancels its context.
 */
#include "core/context.h"

#include <gtest/gtest.h>

#include <thread>

namespace korvalen {
namespace context_test {

using namespace std::chrono_literals;

TEST(ContextTest, BackgroundIsNeverDone) {
  Context bg = Context::background();
  EXPECT_FALSE(bg.done());
  EXPECT_FALSE(bg.deadline());
  EXPECT_FALSE(bg.waitFor(1ms));
}

TEST(ContextTest, CancelPropagatesToDescendantsOnly) {
  auto parent = withCancel(Context::background());
  auto child = withCancel(parent.context);
  auto sibling = withCancel(Context::background());
  parent.cancel();
  EXPECT_TRUE(isError(parent.context.err(), errContextCanceled()));
  EXPECT_TRUE(isError(child.context.err(), errContextCanceled()));
  EXPECT_FALSE(sibling.context.done());
  auto late = withCancel(parent.context);
  EXPECT_TRUE(late.context.done()) << "a child of a done context starts done";
}

TEST(ContextTest, DeadlineIsTheEarliestAlongTheChain) {
  auto outer = withTimeout(Context::background(), 20ms);
  auto inner = withTimeout(outer.context, 1h);
  // The one-hour inner timeout is capped by the outer 20 ms, so both report the same deadline.
  EXPECT_EQ(inner.context.deadline(), outer.context.deadline());
  // The 5 s wait ends early, once the inherited 20 ms deadline passes.
  EXPECT_TRUE(inner.context.waitFor(5s));
  EXPECT_TRUE(isError(inner.context.err(), errDeadlineExceeded()));
}

TEST(ContextTest, CancelFdWakesAPoller) {
  auto scope = withCancel(Context::background());
  std::thread canceller([&] {
    std::this_thread::sleep_for(10ms);
    scope.cancel();
  });
  EXPECT_TRUE(scope.context.waitFor(10s));
  canceller.join();
}

TEST(ContextTest, CancelerCancelsWhenItGoesOutOfScope) {
  Context kept = Context::background();
  {
    auto scope = withCancel(Context::background());
    // This copy keeps the state alive after the block ends, so done() can still be asked once the
    // Canceler's destructor has cancelled it.
    kept = scope.context;
  }
  EXPECT_TRUE(kept.done());
}

}  // namespace context_test
}  // namespace korvalen
