#include <fmt/format.h>

#include "cli/completion_scripts.h"
#include "cli/shell_text.h"

namespace korvalen::cli {
namespace {

// " 'a' 'b'": appended to a `set -l name` line.
std::string quotedList(const std::vector<std::string>& items) {
  std::string list;
  for (const std::string& item : items) {
    list += ' ';
    list += fishQuoted(item);
  }
  return list;
}

std::string wordLines(const std::string& program, const CompletionNode& node,
                      const std::string& condition) {
  std::string out;
  for (const auto* words : {&node.subcommands, &node.arguments}) {
    for (const CompletionWord& word : *words) {
      out += fmt::format("complete -c {} -n {} -a {} -d {}\n", program,
                         fishQuoted(condition), fishQuoted(word.word),
                         fishQuoted(word.description));
    }
  }
  return out;
}

std::string optionLine(const std::string& program, const std::string& condition,
                       const CompletionOption& option) {
  std::string line =
      fmt::format("complete -c {} -n {}", program, fishQuoted(condition));
  for (const std::string& name : option.names) {
    const bool isLong = name.rfind("--", 0) == 0;
    line += fmt::format(" {} {}", isLong ? "-l" : "-s",
                        fishQuoted(name.substr(isLong ? 2 : 1)));
  }
  if (option.takesValue) line += " -r -F";
  return line + " -d " + fishQuoted(option.description) + "\n";
}

std::string nodeLines(const std::string& program, const std::string& prefix,
                      const CompletionNode& node) {
  const std::string condition = "__" + prefix + "_at " + fishQuoted(node.path);
  std::string out = "\n# " + (node.path.empty() ? program : node.path) + "\n";
  out += wordLines(program, node, condition);
  for (const CompletionOption& option : node.options) {
    out += optionLine(program, condition, option);
  }
  return out;
}

std::vector<std::string> commandPaths(const CompletionModel& model) {
  std::vector<std::string> paths;
  for (const CompletionNode& node : model.nodes) {
    if (!node.path.empty()) paths.push_back(node.path);
  }
  return paths;
}

// {0}: function prefix, {1}: program, {2}: value options, {3}: command paths.
constexpr const char* kTemplate = R"(# fish completion for {1}
# Load it with: {1} completion fish | source
# or save it as ~/.config/fish/completions/{1}.fish

# The sub-command path of the command line typed so far, e.g. "environment
# detect"; empty for the program itself.
function __{0}_command_path
    set -l valued{2}
    set -l commands{3}
    set -l words (commandline -opc)
    set -e words[1]
    set -l cmdpath ''
    set -l skip 0
    for word in $words
        if test $skip -eq 1
            set skip 0
            continue
        end
        switch $word
            case '-*=*'
            case '-*'
                if contains -- $word $valued
                    set skip 1
                end
            case '*'
                set -l candidate (string trim -- "$cmdpath $word")
                if contains -- $candidate $commands
                    set cmdpath $candidate
                end
        end
    end
    echo $cmdpath
end

function __{0}_at
    set -l current (__{0}_command_path)
    test "$current" = "$argv[1]"
end

complete -c {1} -f
)";

}  // namespace

std::string fishCompletionScript(const CompletionModel& model) {
  const std::string prefix = shellIdentifier(model.program);
  std::string script = fmt::format(kTemplate, prefix, model.program,
                                   quotedList(model.valueOptionNames()),
                                   quotedList(commandPaths(model)));
  for (const CompletionNode& node : model.nodes) {
    script += nodeLines(model.program, prefix, node);
  }
  return script;
}

}  // namespace korvalen::cli
