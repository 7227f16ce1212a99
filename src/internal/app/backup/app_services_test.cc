#include "backup/app_services.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "support/scripted_ops.h"

namespace korvalen {
namespace app_services_test {

using ::testing::ElementsAre;
using testing::exitsWith;
using ::testing::IsEmpty;
using testing::Reply;

std::vector<std::string> composeCalls(const testing::ScriptedRunner& runner,
                                      const std::string& verb) {
  std::vector<std::string> services;
  for (const testing::Call& call : runner.calls()) {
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
    s_.runner->clearCalls();
  }

  void running(const std::string& service, bool up) {
    s_.runner->on(
        {"docker", "compose", "-p", "kv", "ps", service},
        Reply{up ? "kv-" + service + "-1  Up 3 minutes" : "NAME  STATUS"});
  }

  testing::ScriptedOps s_ = testing::makeScriptedOps();
};

TEST_F(AppServicesTest, StopsWhatRunsInStopOrderAndStartsItInStartOrder) {
  running("cache", false);
  s_.runner->on({"docker", "compose", "-p", "kv", "ps", "message-queue"},
                exitsWith(1, "boom"));
  StoppedServices stopped = stopAppContainers(*s_.ops);
  ASSERT_TRUE(stopped.error.ok()) << stopped.error.message();
  EXPECT_THAT(stopped.services,
              ElementsAre("korvalen-server", "task-worker", "task-manager",
                          "task-manager-background-svc"));
  EXPECT_EQ(composeCalls(*s_.runner, "stop"), stopped.services);

  s_.runner->clearCalls();
  ASSERT_TRUE(startAppContainers(*s_.ops, stopped.services).ok());
  EXPECT_THAT(composeCalls(*s_.runner, "start"),
              ElementsAre("task-manager", "task-manager-background-svc",
                          "korvalen-server", "task-worker"));
}

TEST_F(AppServicesTest, AFailedStopReturnsWhatWasStoppedSoFar) {
  s_.runner->on({"docker", "compose", "-p", "kv", "stop", "task-manager"},
                exitsWith(1));
  StoppedServices stopped = stopAppContainers(*s_.ops);
  EXPECT_EQ(stopped.error.message(),
            "failed to stop task-manager: exit status 1");
  EXPECT_THAT(stopped.services, ElementsAre("korvalen-server", "task-worker"));
}

TEST_F(AppServicesTest, AFailedStartEndsTheSequence) {
  s_.runner->on({"docker", "compose", "-p", "kv", "start", "cache"},
                exitsWith(1));
  Error err = startAppContainers(*s_.ops, {"korvalen-server", "cache"});
  EXPECT_EQ(err.message(), "failed to start cache: exit status 1");
  EXPECT_THAT(composeCalls(*s_.runner, "start"), ElementsAre("cache"));
}

TEST_F(AppServicesTest, NothingRunningMeansNothingToStart) {
  for (const std::string& service : kAppServiceStopOrder) {
    running(service, false);
  }
  testing::LogCapture log;
  StoppedServices stopped = stopAppContainers(*s_.ops);
  EXPECT_THAT(stopped.services, IsEmpty());
  EXPECT_THAT(log.messages("info"),
              ElementsAre("Stopping Korvalen application services...",
                          "No application services were running"));
  s_.runner->clearCalls();
  EXPECT_TRUE(startAppContainers(*s_.ops, stopped.services).ok());
  EXPECT_THAT(s_.runner->calls(), IsEmpty());
}

}  // namespace app_services_test
}  // namespace korvalen
