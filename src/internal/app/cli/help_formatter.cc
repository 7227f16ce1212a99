#include "cli/help_formatter.h"

#include <sstream>
#include <vector>

namespace korvalen::cli {

void HelpFormatter::setLongDescription(const CLI::App& command,
                                       std::string text) {
  longDescriptions_[&command] = std::move(text);
}

std::string HelpFormatter::make_description(const CLI::App* app) const {
  auto found = longDescriptions_.find(app);
  if (found == longDescriptions_.end()) {
    return CLI::Formatter::make_description(app);
  }
  return found->second + "\n";
}

std::string HelpFormatter::make_help(const CLI::App* app, std::string name,
                                     CLI::AppFormatMode mode) const {
  if (mode == CLI::AppFormatMode::Sub) return make_expanded(app);
  return make_description(app) + "\n" + usage(*app, name) + "\n" +
         make_footer(app);
}

std::string HelpFormatter::usage(const CLI::App& app,
                                 const std::string& name) const {
  std::ostringstream out;
  out << make_usage(&app, name) << make_positionals(&app)
      << make_groups(&app, CLI::AppFormatMode::Normal) << inheritedOptions(app)
      << make_subcommands(&app, CLI::AppFormatMode::Normal);
  return out.str();
}

std::string HelpFormatter::inheritedOptions(const CLI::App& app) const {
  std::vector<const CLI::Option*> inherited;
  for (const CLI::App* parent = app.get_parent(); parent != nullptr;
       parent = parent->get_parent()) {
    for (const CLI::Option* option :
         parent->get_options([parent](const CLI::Option* candidate) {
           return candidate->nonpositional() &&
                  candidate != parent->get_help_ptr();
         })) {
      inherited.push_back(option);
    }
  }
  if (inherited.empty()) return {};
  return make_group("Global Options", false, inherited);
}

}  // namespace korvalen::cli
