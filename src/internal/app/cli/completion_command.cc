/*
 * Adds a `completion` command with one child per shell; each child's action builds a completion
 * model from the whole tree when it runs and writes that shell's script to the given stream.
 * Because the model is read at run time, commands added after this call are completed too.
 */
#include "cli/completion_command.h"

#include <fmt/format.h>

#include <functional>

#include "cli/completion_model.h"
#include "cli/completion_scripts.h"

namespace korvalen::cli {
namespace {

using ScriptGenerator = std::function<std::string(const CompletionModel&)>;

struct Shell {
  const char* name;
  const char* loadCommand;  // {} is the program name
  ScriptGenerator generate;
};

// `help` completes to the top-level commands it can describe.
CompletionModel modelOf(const CommandTree& tree) {
  CompletionModel model = buildCompletionModel(tree.root());
  CompletionNode* help = model.find("help");
  CompletionNode* root = model.find("");
  // Only a top-level `help` is found, and it then offers the root's sub-commands as arguments;
  // nothing changes when either node is missing.
  if (help != nullptr && root != nullptr) help->arguments = root->subcommands;
  return model;
}

void addShell(CommandTree& tree, CLI::App& completion, const Shell& shell,
              std::ostream& out) {
  const std::string program = tree.root().get_name();
  // The load command's {} is filled with the root's name through fmt::runtime, since it is not a
  // literal format string; with a root named korvalen-collect the bash text becomes source
  // <(korvalen-collect completion bash).
  CLI::App& command = tree.addCommand(
      completion, shell.name,
      fmt::format("Generate the autocompletion script for {}", shell.name),
      fmt::format("Generate the autocompletion script for {}.\n\nTo load "
                  "completions in the current shell session:\n\n  {}",
                  shell.name,
                  fmt::format(fmt::runtime(shell.loadCommand), program)));
  // tree and out are captured by reference and must outlive any run of the command; the generator
  // is copied.
  tree.setAction(command, [&tree, &out, generate = shell.generate]() -> Error {
    out << generate(modelOf(tree));
    out.flush();
    return Error();
  });
}

}  // namespace

void attachCompletionCommand(CommandTree& tree, std::ostream& out) {
  CLI::App& completion = tree.addCommand(
      tree.root(), "completion",
      "Generate the autocompletion script for the specified shell",
      "Generate the autocompletion script for " + tree.root().get_name() +
          " for the specified shell.\nSee each sub-command's help for how to "
          "load the script.");
  const Shell shells[] = {
      {"bash", "source <({} completion bash)", bashCompletionScript},
      {"fish", "{} completion fish | source", fishCompletionScript},
      {"zsh", "source <({} completion zsh)   # after compinit",
       zshCompletionScript},
  };
  for (const Shell& shell : shells) addShell(tree, completion, shell, out);
}

}  // namespace korvalen::cli
