#include "support/scripted_ops.h"

namespace korvalen::testing {

ScriptedOps makeScriptedOps(
    const std::map<std::string, std::string>& environment,
    Configuration config) {
  auto runner = std::make_unique<ScriptedRunner>();
  ScriptedRunner* raw = runner.get();
  EnvironmentLookup lookup = [environment](const std::string& name) {
    auto found = environment.find(name);
    return found == environment.end() ? std::string() : found->second;
  };
  auto ops = std::make_unique<KorvalenOps>(std::move(config), lookup,
                                           std::move(runner));
  return ScriptedOps{raw, std::move(ops)};
}

void scriptDockerProject(ScriptedRunner& runner, const std::string& project) {
  runner.on({"kubectl", "version", "--client"}, notInstalled("kubectl"));
  runner.on({"docker", "--version"}, Reply{"Docker version 28.0.1"});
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
