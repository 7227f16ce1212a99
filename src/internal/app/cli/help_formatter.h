// CLI11's help layout with what operators of multi-level tools expect:
// a command's own help opens with its long description while its parent's
// list keeps the short one, and a sub-command's help also lists the options
// it inherits from the commands above it.
#pragma once

#include <CLI/CLI.hpp>

#include <map>
#include <string>

namespace korvalen::cli {

class HelpFormatter : public CLI::Formatter {
 public:
  void setLongDescription(const CLI::App& command, std::string text);

  std::string make_description(const CLI::App* app) const override;
  std::string make_help(const CLI::App* app, std::string name,
                        CLI::AppFormatMode mode) const override;

  // The help without its description: what follows an error message.
  std::string usage(const CLI::App& app, const std::string& name) const;

 private:
  std::string inheritedOptions(const CLI::App& app) const;

  std::map<const CLI::App*, std::string> longDescriptions_;
};

}  // namespace korvalen::cli
