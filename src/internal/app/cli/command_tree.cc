/*
 * Builds a CLI11 command tree and keeps, beside it, a map from each command object's address to
 * its action and usage policy, plus an ordered list of pre-run hooks. Commands are made with
 * addCommand and bound with setAction. After CLI11 has parsed, actionOf and showsUsageOnFailure
 * are looked up for the selected command. path, help and usage all go through the one
 * HelpFormatter set on the root.
 */
#include "cli/command_tree.h"

namespace korvalen::cli {

CommandTree::CommandTree(const std::string& name, const std::string& shortHelp,
                         const std::string& longHelp)
    : formatter_(std::make_shared<HelpFormatter>()), root_(shortHelp, name) {
  // Set before any sub-command exists: sub-commands copy these on creation.
  root_.formatter(formatter_);
  root_.fallthrough();
  // Zero sub-commands is allowed so the program can run bare; the maximum of one means a level
  // takes only one command from the command line.
  root_.require_subcommand(0, 1);
  formatter_->setLongDescription(root_, longHelp);
}

CLI::App& CommandTree::addCommand(CLI::App& parent, const std::string& name,
                                  const std::string& shortHelp,
                                  const std::string& longHelp) {
  CLI::App& command = *parent.add_subcommand(name, shortHelp);
  // Every level has the same limit, so selectedCommand finds at most one chosen child per level.
  command.require_subcommand(0, 1);
  if (!longHelp.empty()) formatter_->setLongDescription(command, longHelp);
  return command;
}

void CommandTree::setAction(const CLI::App& command, CommandAction action,
                            UsageOnFailure usage) {
  // A second call for the same command replaces the earlier action and policy.
  runnables_[&command] = Runnable{std::move(action), usage};
}

const CommandAction* CommandTree::actionOf(const CLI::App& command) const {
  auto found = runnables_.find(&command);
  return found == runnables_.end() ? nullptr : &found->second.action;
}

bool CommandTree::showsUsageOnFailure(const CLI::App& command) const {
  auto found = runnables_.find(&command);
  // A command with no action counts as Show.
  return found == runnables_.end() ||
         found->second.usage == UsageOnFailure::Show;
}

void CommandTree::addPreRunHook(std::function<void()> hook) {
  preRunHooks_.push_back(std::move(hook));
}

void CommandTree::runPreRunHooks() const {
  for (const auto& hook : preRunHooks_) hook();
}

std::string CommandTree::path(const CLI::App& command) const {
  const CLI::App* parent = command.get_parent();
  if (parent == nullptr) return command.get_name();
  return path(*parent) + " " + command.get_name();
}

std::string CommandTree::help(const CLI::App& command) const {
  return formatter_->make_help(&command, path(command),
                               CLI::AppFormatMode::Normal);
}

std::string CommandTree::usage(const CLI::App& command) const {
  return formatter_->usage(command, path(command));
}

// An empty names vector returns the root; the first word with no matching child gives null.
const CLI::App* CommandTree::find(const std::vector<std::string>& names) const {
  const CLI::App* command = &root_;
  for (const std::string& name : names) {
    auto matches = command->get_subcommands(
        [&name](const CLI::App* sub) { return sub->get_name() == name; });
    if (matches.empty()) return nullptr;
    command = matches.front();
  }
  return command;
}

const CLI::App& selectedCommand(const CLI::App& root) {
  const CLI::App* command = &root;
  // CLI11's get_subcommands() without a filter lists only the sub-commands parsed at that level,
  // so this follows the parsed chain down.
  while (!command->get_subcommands().empty()) {
    command = command->get_subcommands().front();
  }
  return *command;
}

}  // namespace korvalen::cli
