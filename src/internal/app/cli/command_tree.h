// The command tree: CLI11 commands and what each runnable one does.
//
// CLI11 parses; running is done afterwards by the dispatcher
// (command_dispatch.h), so that the pre-run hooks (the configuration overlay)
// run exactly once, after a successful parse, never for --help, and commands
// return errors as values instead of throwing out of CLI11 callbacks.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cli/help_formatter.h"
#include "core/error.h"

namespace korvalen::cli {

using CommandAction = std::function<Error()>;

// Whether a failing command's usage follows its "Error: " line. Commands
// whose failures are about the deployment rather than about how they were
// called hide it.
enum class UsageOnFailure { Show, Hide };

class CommandTree {
 public:
  // A root that accepts one sub-command at a time and lets every
  // sub-command pass its unknown options up, so root options work before
  // and after the sub-command name.
  CommandTree(const std::string& name, const std::string& shortHelp,
              const std::string& longHelp);
  CommandTree(const CommandTree&) = delete;
  CommandTree& operator=(const CommandTree&) = delete;

  CLI::App& root() { return root_; }
  const CLI::App& root() const { return root_; }

  // shortHelp is listed in the parent's help; longHelp, when given, opens
  // the command's own help.
  CLI::App& addCommand(CLI::App& parent, const std::string& name,
                       const std::string& shortHelp,
                       const std::string& longHelp = "");

  // A command without an action prints its help when selected.
  void setAction(const CLI::App& command, CommandAction action,
                 UsageOnFailure usage = UsageOnFailure::Show);
  const CommandAction* actionOf(const CLI::App& command) const;
  bool showsUsageOnFailure(const CLI::App& command) const;

  // Hooks run in registration order after parsing, before the action.
  void addPreRunHook(std::function<void()> hook);
  void runPreRunHooks() const;

  // "korvalen-collect environment detect".
  std::string path(const CLI::App& command) const;
  std::string help(const CLI::App& command) const;
  std::string usage(const CLI::App& command) const;

  // The command named by the words below the root, or null.
  const CLI::App* find(const std::vector<std::string>& names) const;

 private:
  struct Runnable {
    CommandAction action;
    UsageOnFailure usage;
  };

  // Declared before root_ so that root_, which points into the options the
  // actions own, is destroyed first.
  std::map<const CLI::App*, Runnable> runnables_;
  std::vector<std::function<void()>> preRunHooks_;
  std::shared_ptr<HelpFormatter> formatter_;
  CLI::App root_;
};

// The deepest sub-command that parsing selected, or the root.
const CLI::App& selectedCommand(const CLI::App& root);

}  // namespace korvalen::cli
