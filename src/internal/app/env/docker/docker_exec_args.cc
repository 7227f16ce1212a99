/*
 * Builds the words of `docker compose` commands. composeArgs puts the project prefix before any
 * subcommand, and buildExecArgs lays out exec flags, service and command behind it. dockerExec
 * picks between the plain form and a form where secret variables never enter argv: the command is
 * wrapped in the prologue from secret_env, and the values become standard-input text, which forces
 * "-i".
 */
#include "env/docker/docker_exec_args.h"

#include <fmt/format.h>

#include "env/secret_env.h"

namespace korvalen {

Arguments composeArgs(const std::string& project, const Arguments& rest) {
  Arguments args{"compose"};
  // An empty project adds no "-p", leaving compose to pick its default project.
  if (!project.empty()) {
    args.push_back("-p");
    args.push_back(project);
  }
  args.insert(args.end(), rest.begin(), rest.end());
  return args;
}

Arguments buildExecArgs(const std::string& project, const std::string& service,
                        const Command& command, const ExecOptions& options,
                        bool attachInput) {
  Arguments words{"exec"};
  if (attachInput) words.push_back("-i");
  words.push_back("-T");
  if (!options.user.empty()) {
    words.push_back("-u");
    words.push_back(options.user);
  }
  // Each variable becomes a separate "-e" and "NAME=VALUE" pair. A value with spaces stays one
  // word.
  for (const auto& [name, value] : options.env) {
    words.push_back("-e");
    words.push_back(fmt::format("{}={}", name, value));
  }
  words.push_back(service);
  words.insert(words.end(), command.begin(), command.end());
  return composeArgs(project, words);
}

Expected<DockerExec> dockerExec(const std::string& project,
                                const std::string& service,
                                const Command& command,
                                const ExecOptions& options, bool attachInput) {
  // Without secrets, there is no input and "-i" appears only if the caller asked for it.
  if (options.secretEnv.empty()) {
    return DockerExec{
        buildExecArgs(project, service, command, options, attachInput),
        std::nullopt};
  }
  // Either failure returns before any argv is built, so a refused secret runs nothing.
  Expected<Command> wrapped = withSecretPrologue(options.secretEnv, command);
  if (!wrapped) return wrapped.error();
  Expected<std::string> input = secretInput(options.secretEnv);
  if (!input) return input.error();
  // Standard input must be attached for the prologue to read the values, so "-i" is forced on
  // whatever attachInput says.
  return DockerExec{buildExecArgs(project, service, *wrapped, options, true),
                    std::move(*input)};
}

}  // namespace korvalen
