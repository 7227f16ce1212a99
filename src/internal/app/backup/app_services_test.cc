/*
 * Tests stopping and starting the application services against scripted docker compose replies for
 * project "kv". SetUp scripts every service as running, with empty replies to stop and start, then
 * clears the recorded calls. running() replaces a service's ps reply. composeCalls pulls the
 * service name out of each recorded compose call with a given verb. The cases cover order, a
 * failed stop, the clean-up context, retries, a start that keeps failing, and nothing running.
 */
#include "backup/app_services.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>

#include "core/signals.h"
#include "support/log_capture.h"
#include "support/scripted_ops.h"

namespace korvalen {
namespace app_services_test {

using ::testing::ElementsAre;
using testing::exitsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::Reply;

std::vector<std::string> composeCalls(const testing::ScriptedRunner& runner,
                                      const std::string& verb) {
  std::vector<std::string> services;
  for (const testing::Call& call : runner.calls()) {
    // A call "docker compose -p kv <verb> <service>" has six arguments, with the verb at index 4
    // and the service at index 5.
    if (call.argv.size() == 6 && call.argv[4] == verb) {
      services.push_back(call.argv[5]);
    }
  }
  return services;
}

class AppServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::scriptDockerProject(*s_.runner, "kv");
    ASSERT_TRUE(s_.ops->ensureBackend().ok());
    for (const std::string& service : kAppServiceStopOrder) {
      running(service, true);
      for (const char* verb : {"stop", "start"}) {
        s_.runner->on({"docker", "compose", "-p", "kv", verb, service},
                      Reply{""});
      }
    }
    // Drops the calls made during setup, so each case sees only its own commands.
    s_.runner->clearCalls();
  }

  void running(const std::string& service, bool up) {
    s_.runner->on(
        {"docker", "compose", "-p", "kv", "ps", service},
        Reply{up ? "kv-" + service + "-1  Up 3 minutes" : "NAME  STATUS"});
  }

  testing::ScriptedOps s_ = testing::makeScriptedOps();
  // A 1 ms pause keeps the retry cases fast.
  BackupTimings timings_{.cleanupRetryPause = std::chrono::milliseconds(1)};
  CleanupGuard cleanup_{Context::background(), timings_};
};

TEST_F(AppServicesTest, StopsWhatRunsInStopOrderAndStartsItInStartOrder) {
  // cache is down and message-queue's status fails, so both are skipped and only the first four in
  // stop order are stopped.
  running("cache", false);
  s_.runner->on({"docker", "compose", "-p", "kv", "ps", "message-queue"},
                exitsWith(1, "boom"));
  StoppedServices stopped = stopAppContainers(*s_.ops, Context::background());
  ASSERT_TRUE(stopped.error.ok()) << stopped.error.message();
  EXPECT_THAT(stopped.services,
              ElementsAre("korvalen-server", "task-worker", "task-manager",
                          "task-manager-background-svc"));
  EXPECT_EQ(composeCalls(*s_.runner, "stop"), stopped.services);

  s_.runner->clearCalls();
  ASSERT_TRUE(startAppContainers(*s_.ops, cleanup_, stopped.services).ok());
  // The same four services come back in kAppServiceStartOrder, which puts task-manager before
  // korvalen-server.
  EXPECT_THAT(composeCalls(*s_.runner, "start"),
              ElementsAre("task-manager", "task-manager-background-svc",
                          "korvalen-server", "task-worker"));
}

TEST_F(AppServicesTest, AFailedStopReturnsWhatWasStoppedSoFar) {
  s_.runner->on({"docker", "compose", "-p", "kv", "stop", "task-manager"},
                exitsWith(1));
  StoppedServices stopped = stopAppContainers(*s_.ops, Context::background());
  EXPECT_EQ(stopped.error.message(),
            "failed to stop task-manager: exit status 1");
  EXPECT_THAT(stopped.services, ElementsAre("korvalen-server", "task-worker"));
  EXPECT_EQ(stopped.failed, "task-manager") << "it may be stopped all the same";
}

// Each start runs under the clean-up's context with its own limit, so that
// a stop signal that ended the backup does not refuse it.
TEST_F(AppServicesTest, StartsRunUnderTheCleanupContext) {
  // SIGINT ends this scope's context. The start must still run, because it uses cleanup_'s
  // background context rather than the interrupted one.
  SignalScope run(Context::background());
  ::raise(SIGINT);
  ASSERT_TRUE(run.context().waitFor(std::chrono::seconds(10)));
  ASSERT_TRUE(startAppContainers(*s_.ops, cleanup_, {"cache"}).ok());
  const std::vector<testing::Call> calls = s_.runner->calls();
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_TRUE(calls[0].context.has_value());
  EXPECT_FALSE(calls[0].context->done());
  EXPECT_EQ(calls[0].limit, timings_.cleanupCallLimit);
}

TEST_F(AppServicesTest, AFailingStartIsTriedAgain) {
  // The first two starts of cache fail and the third gets the default empty reply. That gives
  // three tries and two warnings before korvalen-server starts.
  s_.runner->firstOn({"docker", "compose", "-p", "kv", "start", "cache"},
                     {exitsWith(1), exitsWith(137)});
  testing::LogCapture log;
  ASSERT_TRUE(
      startAppContainers(*s_.ops, cleanup_, {"korvalen-server", "cache"}).ok());
  EXPECT_THAT(composeCalls(*s_.runner, "start"),
              ElementsAre("cache", "cache", "cache", "korvalen-server"));
  EXPECT_THAT(log.messages("warning"),
              ElementsAre(HasSubstr("Failed to start cache (try 1 of 3)"),
                          HasSubstr("Failed to start cache (try 2 of 3)")));
}

// The start order is a dependency order: what follows a service that will
// not start stays stopped, and the error says which and how to start them.
TEST_F(AppServicesTest,
       AStartThatKeepsFailingEndsTheSequenceAndSaysWhatIsLeft) {
  // cache starts first. message-queue then fails all three tries, so korvalen-server is never
  // tried. The remaining list is message-queue followed by korvalen-server, and the hint starts
  // both.
  s_.runner->on({"docker", "compose", "-p", "kv", "start", "message-queue"},
                exitsWith(1));
  Error err = startAppContainers(*s_.ops, cleanup_,
                                 {"korvalen-server", "cache", "message-queue"});
  EXPECT_EQ(err.message(),
            "failed to start message-queue: exit status 1; still stopped: "
            "message-queue, korvalen-server; start them with: docker compose "
            "-p kv start message-queue korvalen-server");
  EXPECT_THAT(
      composeCalls(*s_.runner, "start"),
      ElementsAre("cache", "message-queue", "message-queue", "message-queue"));
}

TEST_F(AppServicesTest, NothingRunningMeansNothingToStart) {
  for (const std::string& service : kAppServiceStopOrder) {
    running(service, false);
  }
  testing::LogCapture log;
  StoppedServices stopped = stopAppContainers(*s_.ops, Context::background());
  EXPECT_THAT(stopped.services, IsEmpty());
  EXPECT_THAT(log.messages("info"),
              ElementsAre("Stopping Korvalen application services...",
                          "No application services were running"));
  s_.runner->clearCalls();
  // An empty list returns before the shield or any command, so no call is recorded.
  EXPECT_TRUE(startAppContainers(*s_.ops, cleanup_, stopped.services).ok());
  EXPECT_THAT(s_.runner->calls(), IsEmpty());
}

}  // namespace app_services_test
}  // namespace korvalen
