/*
 * Turns a CLI11 command tree into a flat list of completion nodes, one per command, by a
 * depth-first walk from the root. Each node holds the command's visible named options, then those
 * of its ancestors without their help option, and the name and description of each sub-command;
 * arguments stay empty here. find looks a node up by its space-joined path.
 */
#include "cli/completion_model.h"

#include <algorithm>

namespace korvalen::cli {
namespace {

CompletionOption describeOption(const CLI::Option& option) {
  CompletionOption described;
  for (const std::string& name : option.get_snames()) {
    // Short names get one dash and long names two, so an option declared as -h,--help yields -h
    // then --help.
    described.names.push_back("-" + name);
  }
  for (const std::string& name : option.get_lnames()) {
    described.names.push_back("--" + name);
  }
  described.description = option.get_description();
  // Flags expect no value word (CLI11 still gives them a type size of 1).
  described.takesValue = option.get_expected_min() > 0;
  return described;
}

// Options shown in help: CLI11 hides those without a group.
std::vector<const CLI::Option*> visibleOptions(const CLI::App& command) {
  return command.get_options([](const CLI::Option* option) {
    // nonpositional keeps only options with a short or long name, dropping positional arguments.
    return option->nonpositional() && !option->get_group().empty();
  });
}

void addInheritedOptions(const CLI::App& command, CompletionNode& node) {
  // Nearest parent first, so a node's options read own, then parent's, then grandparent's.
  for (const CLI::App* parent = command.get_parent(); parent != nullptr;
       parent = parent->get_parent()) {
    for (const CLI::Option* option : visibleOptions(*parent)) {
      if (option != parent->get_help_ptr()) {
        node.options.push_back(describeOption(*option));
      }
    }
  }
}

void addNodes(const CLI::App& command, const std::string& path,
              CompletionModel& model) {
  CompletionNode node;
  node.path = path;
  for (const CLI::Option* option : visibleOptions(command)) {
    node.options.push_back(describeOption(*option));
  }
  addInheritedOptions(command, node);
  // The filtering overload lists every declared sub-command, parsed or not; the empty filter keeps
  // them all.
  const auto subcommands = command.get_subcommands({});
  for (const CLI::App* sub : subcommands) {
    node.subcommands.push_back({sub->get_name(), sub->get_description()});
  }
  // Pushed before its children to keep the root-first, depth-first order.
  model.nodes.push_back(std::move(node));
  for (const CLI::App* sub : subcommands) {
    addNodes(*sub,
             path.empty() ? sub->get_name() : path + " " + sub->get_name(),
             model);
  }
}

}  // namespace

CompletionNode* CompletionModel::find(const std::string& path) {
  auto found = std::find_if(
      nodes.begin(), nodes.end(),
      [&path](const CompletionNode& node) { return node.path == path; });
  // The pointer goes stale once nodes grows.
  return found == nodes.end() ? nullptr : &*found;
}

std::vector<std::string> CompletionModel::valueOptionNames() const {
  std::vector<std::string> names;
  for (const CompletionNode& node : nodes) {
    for (const CompletionOption& option : node.options) {
      if (!option.takesValue) continue;
      for (const std::string& name : option.names) {
        // Linear search keeps first-seen order and drops repeats, such as an inherited option
        // listed again in every child node.
        if (std::find(names.begin(), names.end(), name) == names.end()) {
          names.push_back(name);
        }
      }
    }
  }
  return names;
}

CompletionModel buildCompletionModel(const CLI::App& root) {
  CompletionModel model;
  model.program = root.get_name();
  addNodes(root, "", model);
  return model;
}

}  // namespace korvalen::cli
