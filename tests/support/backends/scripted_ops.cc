/*
 * Builds a tool facade whose commands go to a scripted runner, and scripts the replies of a host
 * that has Docker but no kubectl. makeScriptedOps gives the runner to the facade as shared
 * ownership and also returns a raw pointer to it, so a test can add replies after construction.
 * composeExec builds the argument list a test expects for a compose exec.
 */
#include "support/scripted_ops.h"

#include "support/test_ops.h"

namespace korvalen::testing {

ScriptedOps makeScriptedOps(
    const std::map<std::string, std::string>& environment,
    Configuration config) {
  auto runner = std::make_shared<ScriptedRunner>();
  // The raw pointer is taken before the shared_ptr is moved into makeTestOps, because `runner` is
  // empty after that move.
  ScriptedRunner* raw = runner.get();
  return ScriptedOps{raw,
                     makeTestOps(std::move(config), environmentOf(environment),
                                 std::move(runner))};
}
void scriptDockerProject(ScriptedRunner& runner, const std::string& project) {
  runner.on({"kubectl", "version", "--client"}, notInstalled("kubectl"));
  runner.on({"docker", "--version"}, Reply{"Docker version 28.0.1"});
  // The compose ls reply lists the project as running, and the ps reply names a korvalen server
  // container in it.
  runner.on({"docker", "compose", "ls"},
            Reply{"NAME   STATUS   CONFIG FILES\n" + project +
                  "   running(8)   /srv/compose.yaml"});
  runner.on({"docker", "compose", "-p", project, "ps", "-a"},
            Reply{project + "-korvalen-server-1  korvalen/korvalen:2.3.0"});
}

std::vector<std::string> composeExec(const std::string& project,
                                     const std::string& service,
                                     const std::vector<std::string>& command) {
  std::vector<std::string> argv{"docker", "compose", "-p",   project,
                                "exec",   "-T",      service};
  argv.insert(argv.end(), command.begin(), command.end());
  return argv;
}

}  // namespace korvalen::testing
