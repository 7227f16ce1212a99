// Watching a child's exit with a pidfd or, where the kernel has none, with
// the waitid fallback (the executor_without_pidfd run).
#include "exec/exit_notifier.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace korvalen {
namespace exit_notifier_test {

bool readableWithin(int fd, int milliseconds) {
  pollfd entry{fd, POLLIN, 0};
  return ::poll(&entry, 1, milliseconds) == 1 && (entry.revents & POLLIN);
}

pid_t startSleeper() {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

TEST(ExitNotifierTest, UsesTheWatchTheKernelOffers) {
  const pid_t pid = startSleeper();
  ASSERT_GT(pid, 0);
  Expected<ExitNotifier> notifier = ExitNotifier::watch(pid);
  ASSERT_TRUE(notifier.ok()) << notifier.error().message();
  const char* expectNone = std::getenv("KORVALEN_TEST_EXPECT_NO_PIDFD");
  EXPECT_EQ(notifier->usesPidfd(),
            !(expectNone != nullptr && std::string(expectNone) == "1"));
  notifier->signal(pid, SIGKILL);
  EXPECT_TRUE(readableWithin(notifier->fd(), 10000));
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
}

TEST(ExitNotifierTest, TellsOfTheExitAndLeavesTheChildToBeReaped) {
  const pid_t pid = startSleeper();
  ASSERT_GT(pid, 0);
  Expected<ExitNotifier> notifier = ExitNotifier::watch(pid);
  ASSERT_TRUE(notifier.ok()) << notifier.error().message();
  EXPECT_FALSE(readableWithin(notifier->fd(), 100)) << "still running";

  notifier->signal(pid, SIGTERM);
  ASSERT_TRUE(readableWithin(notifier->fd(), 10000));
  EXPECT_TRUE(readableWithin(notifier->fd(), 0)) << "stays readable";

  // Not reaped by the watch: the exit status is still there to collect.
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, WNOHANG), pid);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

}  // namespace exit_notifier_test
}  // namespace korvalen
