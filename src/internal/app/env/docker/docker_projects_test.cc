/*
 * Drives listDockerProjects through a ScriptedRunner that answers each expected docker argument
 * vector. The cases check which projects are kept, that a bare heading needs no per-project call,
 * and what error a failing listing gives.
 */
#include "env/docker/docker_projects.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "env/errors.h"
#include "support/scripted_runner.h"

namespace korvalen {
namespace docker_projects_test {

using ::testing::ElementsAre;
using testing::exitsWith;
using ::testing::IsEmpty;
using testing::Reply;
using testing::ScriptedRunner;

constexpr const char* kListing =
    "NAME                STATUS              CONFIG FILES\n"
    "b                   running(8)          /srv/b/compose.yaml\n"
    "a                   running(3)          /srv/a/compose.yaml\n"
    "broken              running(1)          /srv/broken/compose.yaml\n";

// "a" holds only nginx and is dropped. "b" matches through "KORVALEN/Korvalen" in its image
// column. "broken" exits 1, and although its error text says korvalen it is dropped, which leaves
// only "b".
TEST(ListDockerProjects, KeepsProjectsWhoseContainersMentionKorvalen) {
  ScriptedRunner runner;
  runner.on({"docker", "compose", "ls"}, Reply{kListing});
  runner.on({"docker", "compose", "-p", "a", "ps", "-a"},
            Reply{"NAME IMAGE\na-web-1 nginx:1"});
  runner.on({"docker", "compose", "-p", "b", "ps", "-a"},
            Reply{"NAME IMAGE\nb-korvalen-server-1 KORVALEN/Korvalen:2.3.0"});
  runner.on({"docker", "compose", "-p", "broken", "ps", "-a"},
            exitsWith(1, "korvalen: permission denied"));
  Expected<std::vector<std::string>> projects = listDockerProjects(runner);
  ASSERT_TRUE(projects.ok()) << projects.error().message();
  EXPECT_THAT(*projects, ElementsAre("b"));
}

TEST(ListDockerProjects, HeadingAloneGivesNoProject) {
  ScriptedRunner runner;
  runner.on({"docker", "compose", "ls"},
            Reply{"NAME                STATUS              CONFIG FILES"});
  Expected<std::vector<std::string>> projects = listDockerProjects(runner);
  ASSERT_TRUE(projects.ok());
  EXPECT_THAT(*projects, IsEmpty());
  // No `ps` call is made, because the heading is the only line and it is skipped.
  EXPECT_THAT(runner.callTexts(), ElementsAre("docker compose ls"));
}

TEST(ListDockerProjects, AFailingListingIsAnErrorOfNeitherSentinel) {
  ScriptedRunner runner;
  runner.on({"docker", "compose", "ls"},
            exitsWith(1, "Cannot connect to the Docker daemon"));
  Expected<std::vector<std::string>> projects = listDockerProjects(runner);
  ASSERT_FALSE(projects.ok());
  // The message is the wrap prefix followed by the runner's own exit error text.
  EXPECT_EQ(projects.error().message(),
            "failed to list docker compose projects: exit status 1");
  // A daemon that cannot be reached must not be taken for a missing deployment or a missing tool,
  // so neither sentinel appears in the chain.
  EXPECT_FALSE(isError(projects.error(), errEnvironmentNotFound()));
  EXPECT_FALSE(isError(projects.error(), errCLINotAvailable()));
}

}  // namespace docker_projects_test
}  // namespace korvalen
