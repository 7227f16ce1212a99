// What shell completion needs to know about the command tree, read from the
// CLI11 commands so that the scripts can never disagree with the parser.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

namespace korvalen::cli {

struct CompletionWord {
  std::string word;
  std::string description;
};

struct CompletionOption {
  std::vector<std::string> names;  // "-h", "--help"
  std::string description;
  bool takesValue = false;
};

struct CompletionNode {
  std::string path;  // the words after the program name; "" for the root
  std::vector<CompletionWord> subcommands;
  std::vector<CompletionWord> arguments;  // other words the command accepts
  // Every option valid here: the command's own and those it inherits from
  // the commands above it (their --help excepted).
  std::vector<CompletionOption> options;
};

struct CompletionModel {
  std::string program;
  std::vector<CompletionNode> nodes;  // the root first, then depth-first

  CompletionNode* find(const std::string& path);

  // Names of options that take a value, anywhere in the tree, each once.
  std::vector<std::string> valueOptionNames() const;
};

CompletionModel buildCompletionModel(const CLI::App& root);

}  // namespace korvalen::cli
