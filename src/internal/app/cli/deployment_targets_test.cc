#include "cli/deployment_targets.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/scripted_runner.h"

namespace korvalen {
namespace deployment_targets_test {

using ::testing::ElementsAre;
using testing::exitsWith;
using ::testing::IsEmpty;
using testing::notInstalled;
using testing::Reply;
using testing::ScriptedRunner;

TEST(ListDeploymentTargets, FailuresCountAsEmptyLists) {
  ScriptedRunner runner;
  runner.on({"docker", "compose", "ls"}, exitsWith(1, "Cannot connect"));
  DeploymentTargets targets = listDeploymentTargets(runner);
  EXPECT_THAT(targets.dockerProjects, IsEmpty());
  EXPECT_THAT(targets.kubernetesNamespaces, IsEmpty());

  ScriptedRunner missing;
  missing.on({"docker", "compose", "ls"}, notInstalled("docker"));
  EXPECT_THAT(listDeploymentTargets(missing).dockerProjects, IsEmpty());
}

TEST(ListDeploymentTargets, DockerProjectsSorted) {
  ScriptedRunner runner;
  runner.on({"docker", "compose", "ls"},
            Reply("NAME  STATUS  CONFIG FILES\nzeta  running(1)  x\nalpha  "
                  "running(2)  y"));
  runner.onPrefix({"docker", "compose", "-p"}, Reply("korvalen-server-1"));
  EXPECT_THAT(listDeploymentTargets(runner).dockerProjects,
              ElementsAre("alpha", "zeta"));
}

}  // namespace deployment_targets_test
}  // namespace korvalen
