/*
 * Builds a bash completion script from a CompletionModel. Each node becomes one case branch that
 * sets four space-separated lists: subcommands, arguments, all option names, and the options that
 * take a value. The generated completion function walks the words already typed, descends whenever
 * a word is a subcommand of the current node, and skips the value after a valued option. It then
 * offers options, or subcommands and arguments, or file names when a value is expected. Every list
 * is POSIX-quoted before being put into the script.
 */
#include <fmt/format.h>

#include "cli/completion_scripts.h"
#include "cli/shell_text.h"

namespace korvalen::cli {
namespace {

std::string joinWords(const std::vector<CompletionWord>& words) {
  std::vector<std::string> items;
  for (const CompletionWord& word : words) items.push_back(word.word);
  return joinWithSpaces(items);
}

// With onlyValued, only options that take a value are listed, giving the script's `valued` list.
// Every name of such an option is included, so a short and a long spelling both make the script
// skip the next word.
std::string joinOptionNames(const std::vector<CompletionOption>& options,
                            bool onlyValued) {
  std::vector<std::string> items;
  for (const CompletionOption& option : options) {
    if (onlyValued && !option.takesValue) continue;
    items.insert(items.end(), option.names.begin(), option.names.end());
  }
  return joinWithSpaces(items);
}

// The branch key is node.path; the script looks up '' first, then the recognized subcommands
// joined by single spaces, so paths must take that same form.
std::string nodeCase(const CompletionNode& node) {
  return fmt::format(
      "    {})\n"
      "      subcommands={}\n"
      "      arguments={}\n"
      "      options={}\n"
      "      valued={}\n"
      "      ;;\n",
      posixQuoted(node.path), posixQuoted(joinWords(node.subcommands)),
      posixQuoted(joinWords(node.arguments)),
      posixQuoted(joinOptionNames(node.options, false)),
      posixQuoted(joinOptionNames(node.options, true)));
}

// {0}: function prefix, {1}: program, {2}: the case branches.
constexpr const char* kTemplate = R"(# bash completion for {1}
# Load it with: source <({1} completion bash)

# Sets subcommands, arguments, options and valued (options taking a value)
# for the command at path $1.
__{0}_node() {{
  case "$1" in
{2}    *)
      subcommands='' arguments='' options='' valued=''
      ;;
  esac
}}

_{0}() {{
  local cur="${{COMP_WORDS[COMP_CWORD]}}" cmdpath='' word i skip=0
  local subcommands arguments options valued
  __{0}_node ''
  for ((i = 1; i < COMP_CWORD; i++)); do
    word="${{COMP_WORDS[i]}}"
    if ((skip)); then
      # With "=" in COMP_WORDBREAKS, --flag=value arrives as three words.
      [[ "$word" == "=" ]] || skip=0
      continue
    fi
    case "$word" in
      -*=*) ;;
      -*) [[ " $valued " == *" $word "* ]] && skip=1 ;;
      *)
        if [[ " $subcommands " == *" $word "* ]]; then
          cmdpath="${{cmdpath:+$cmdpath }}$word"
          __{0}_node "$cmdpath"
        fi
        ;;
    esac
  done
  if ((skip)); then
    # An option's value: offer file names.
    compopt -o default 2>/dev/null
    COMPREPLY=()
    return 0
  fi
  if [[ "$cur" == -* ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
  else
    COMPREPLY=($(compgen -W "$subcommands $arguments" -- "$cur"))
  fi
}}

complete -F _{0} {1}
)";

}  // namespace

// Branches follow the model's node order; a path that matches none of them falls to the default
// branch, which has empty lists. The program name is made a shell identifier for the function
// names.
std::string bashCompletionScript(const CompletionModel& model) {
  std::string cases;
  for (const CompletionNode& node : model.nodes) cases += nodeCase(node);
  return fmt::format(kTemplate, shellIdentifier(model.program), model.program,
                     cases);
}

}  // namespace korvalen::cli
