/*
 * Builds the arguments and standard input of a kubectl exec call. Variables become leading env
 * words, a user wraps everything in su - as one quoted shell line, and execArgs adds the exec,
 * namespace and pod words. Secret names are removed from the plain variables and the command is
 * wrapped in the secret prologue. The user is applied after that, -i is forced and the values are
 * returned as input. A failure from the prologue or the input returns that error before any
 * arguments are built.
 */
#include "env/kubernetes/kubectl_exec_args.h"

#include <fmt/format.h>

#include "core/shell_words.h"
#include "env/secret_env.h"

namespace korvalen {
namespace {

Command withEnvWords(const EnvironmentVariables& env, const Command& command) {
  // With no variables the command comes back unchanged, with no bare "env" word.
  if (env.empty()) return command;
  Command words{"env"};
  // Variables appear in the order the map yields them, which the tests show is ascending by name.
  for (const auto& [name, value] : env) {
    words.push_back(fmt::format("{}={}", name, value));
  }
  words.insert(words.end(), command.begin(), command.end());
  return words;
}

Command asUser(const std::string& user, Command words) {
  if (user.empty()) return words;
  return {"su", "-", user, "-s", "/bin/sh", "-c", shellCommandLine(words)};
}

KubectlArguments execArgs(const std::string& ns, const std::string& pod,
                          const Command& words, bool attachInput) {
  KubectlArguments args{"exec"};
  if (attachInput) args.push_back("-i");
  // The "--" ends kubectl's own options, so command words that start with "-" reach the command.
  args.insert(args.end(), {"-n", ns, pod, "--"});
  args.insert(args.end(), words.begin(), words.end());
  return args;
}

}  // namespace

Command prepareCommand(const Command& command, const ExecOptions& options) {
  return asUser(options.user, withEnvWords(options.env, command));
}

Expected<KubectlExec> kubectlExec(const std::string& ns, const std::string& pod,
                                  const Command& command,
                                  const ExecOptions& options,
                                  bool attachInput) {
  if (options.secretEnv.empty()) {
    return KubectlExec{
        execArgs(ns, pod, prepareCommand(command, options), attachInput),
        std::nullopt};
  }
  // A name in both maps takes the secret's value, as the prologue's export
  // would otherwise be undone by the `env` word after it.
  EnvironmentVariables plain = options.env;
  for (const auto& entry : options.secretEnv) plain.erase(entry.first);
  Expected<Command> wrapped =
      withSecretPrologue(options.secretEnv, withEnvWords(plain, command));
  if (!wrapped) return wrapped.error();
  Expected<std::string> input = secretInput(options.secretEnv);
  if (!input) return input.error();
  return KubectlExec{
      execArgs(ns, pod, asUser(options.user, std::move(*wrapped)), true),
      std::move(*input)};
}

}  // namespace korvalen
