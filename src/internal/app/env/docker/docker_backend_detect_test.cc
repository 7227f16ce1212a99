// Detection of the Docker Compose project, against a scripted docker.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "env/docker/docker_backend.h"
#include "env/errors.h"
#include "support/scripted_runner.h"

namespace korvalen {
namespace docker_backend_detect_test {

using ::testing::ElementsAre;
using testing::exitsWith;
using testing::notInstalled;
using testing::Reply;
using testing::ScriptedRunner;

// The `compose ls` heading row. Alone, it stands for a listing with no projects.
constexpr const char* kHeading =
    "NAME                STATUS              CONFIG FILES";

// One row per project, in the given order, all shown as running.
std::string listing(const std::vector<std::string>& projects) {
  std::string text = std::string(kHeading) + "\n";
  for (const std::string& p : projects) text += p + "   running(8)   /srv/x\n";
  return text;
}

// docker works and lists `projects`, each holding Korvalen.
void scriptProjects(ScriptedRunner& runner,
                    const std::vector<std::string>& projects) {
  runner.on({"docker", "--version"}, Reply{"Docker version 28.0.1"});
  runner.on({"docker", "compose", "ls"}, Reply{listing(projects)});
  for (const std::string& p : projects) {
    // Each `ps -a` reply names a korvalen image, so every scripted project counts as holding
    // Korvalen.
    runner.on({"docker", "compose", "-p", p, "ps", "-a"},
              Reply{p + "-korvalen-server-1 korvalen/korvalen:2.3.0"});
  }
}

struct DetectCase {
  const char* name;
  std::string configuredProject;
  std::function<void(ScriptedRunner&)> script;
  // An empty error means detect() must succeed. project is the expected info() and written-back
  // value, or "" on failure.
  const char* error;  // empty: success
  const char* project;
};

TEST(DockerDetect, OutcomesAndMessages) {
  const DetectCase cases[] = {
      {"single project found and written back", "",
       [](ScriptedRunner& r) { scriptProjects(r, {"kv"}); }, "", "kv"},
      {"two projects", "",
       [](ScriptedRunner& r) {
         // Scripted as b then a, yet the expected message lists "a, b".
         scriptProjects(r, {"b", "a"});
       },
       "multiple docker compose projects found: a, b (specify --project)", ""},
      {"configured and listed", "b",
       [](ScriptedRunner& r) {
         scriptProjects(r, {"a", "b"});
       },
       "", "b"},
      {"configured, not listed, but ps accepts it", "quiet",
       [](ScriptedRunner& r) {
         scriptProjects(r, {"a"});
         // The confirmation call is `ps` without -a. Any successful reply, here just "NAME",
         // accepts the project.
         r.on({"docker", "compose", "-p", "quiet", "ps"}, Reply{"NAME"});
       },
       "", "quiet"},
      {"configured and unknown", "gone",
       [](ScriptedRunner& r) {
         scriptProjects(r, {"a"});
         // A failing `ps` for an unlisted project gives "not found" wrapped around the exit
         // status.
         r.on({"docker", "compose", "-p", "gone", "ps"}, exitsWith(1));
       },
       "docker compose project gone not found: exit status 1", ""},
      {"docker missing, project configured", "kv",
       [](ScriptedRunner& r) {
         // Nothing beyond the version check is scripted, because detect() must return right after
         // it fails.
         r.on({"docker", "--version"}, notInstalled("docker"));
       },
       "docker CLI not available (required for --project): exec: \"docker\": "
       "executable file not found in $PATH",
       ""},
      {"engine unreachable", "",
       [](ScriptedRunner& r) {
         // An empty version reply still counts as docker being present. Only the listing fails.
         r.on({"docker", "--version"}, Reply{});
         r.on({"docker", "compose", "ls"},
              exitsWith(1, "Cannot connect to the Docker daemon"));
       },
       "failed to list docker compose projects: exit status 1", ""},
  };
  for (const DetectCase& c : cases) {
    // A fresh runner and configuration per case keep scripts and written-back names from leaking
    // between cases.
    ScriptedRunner runner;
    c.script(runner);
    Configuration config;
    config.dockerComposeProject = c.configuredProject;
    DockerBackend backend(config, runner);
    Error err = backend.detect();
    EXPECT_EQ(err.message(), c.error) << c.name;
    // info() is checked on failure too. It must stay "" because project_ is only set on success.
    EXPECT_EQ(backend.info(), c.project) << c.name;
    if (!err) {
      EXPECT_EQ(config.dockerComposeProject, c.project) << c.name;
    }
    // None of these outcomes may be a sentinel. Configured, ambiguous and unreachable cases are
    // plain errors.
    EXPECT_FALSE(isError(err, errEnvironmentNotFound())) << c.name;
    EXPECT_FALSE(isError(err, errCLINotAvailable())) << c.name;
  }
}

// Without --project, a missing docker yields the CLI sentinel itself. Its message carries the
// sentinel's text, not the exec failure's.
TEST(DockerDetect, MissingDockerIsTheCLISentinel) {
  ScriptedRunner runner;
  runner.on({"docker", "--version"}, notInstalled("docker"));
  Configuration config;
  DockerBackend backend(config, runner);
  Error err = backend.detect();
  EXPECT_TRUE(isError(err, errCLINotAvailable()));
  EXPECT_EQ(err.message(), "docker CLI not available: CLI not available");
}

TEST(DockerDetect, NoKorvalenProjectIsTheNotFoundSentinel) {
  // A heading-only listing and completely empty output both mean no projects. Either way the
  // configuration stays unset.
  for (const char* ls : {kHeading, ""}) {
    ScriptedRunner runner;
    runner.on({"docker", "--version"}, Reply{});
    runner.on({"docker", "compose", "ls"}, Reply{ls});
    Configuration config;
    DockerBackend backend(config, runner);
    EXPECT_TRUE(isError(backend.detect(), errEnvironmentNotFound()));
    EXPECT_EQ(config.dockerComposeProject, "");
  }
}

// Of two listed projects, only b has a korvalen image, so b is chosen. The calls show one `ps -a`
// per listed project, in listing order.
TEST(DockerDetect, PicksTheOnlyProjectMentioningKorvalen) {
  ScriptedRunner runner;
  runner.on({"docker", "--version"}, Reply{});
  runner.on({"docker", "compose", "ls"}, Reply{listing({"a", "b"})});
  runner.on({"docker", "compose", "-p", "a", "ps", "-a"},
            Reply{"a-web-1 nginx"});
  runner.on({"docker", "compose", "-p", "b", "ps", "-a"},
            Reply{"b-database-1 korvalen/neo4j"});
  Configuration config;
  DockerBackend backend(config, runner);
  ASSERT_TRUE(backend.detect().ok());
  EXPECT_EQ(config.dockerComposeProject, "b");
  EXPECT_THAT(
      runner.callTexts(),
      ElementsAre("docker --version", "docker compose ls",
                  "docker compose -p a ps -a", "docker compose -p b ps -a"));
  // The version check must go through the quiet runner method.
  EXPECT_EQ(runner.calls().front().method, "runCommandQuiet");
}

}  // namespace docker_backend_detect_test
}  // namespace korvalen
