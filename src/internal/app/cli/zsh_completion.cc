/*
 * Renders a zsh completion script from a CompletionModel. Each node becomes one case branch of a
 * generated __<prefix>_node function, which sets five arrays for a command path. The fixed
 * template supplies the walker, which replays the typed words to find the current node. Every word
 * and description is passed through posixQuoted, so each array element is one shell word. The
 * walker skips the word after any option listed in valued and extends the path only on known
 * subcommand names. It offers files when the word before the cursor is such an option.
 */
#include <fmt/format.h>

#include "cli/completion_scripts.h"
#include "cli/shell_text.h"

namespace korvalen::cli {
namespace {

// "word:description" as _describe reads it; a colon inside the word would
// end it, so it is escaped.
std::string described(const std::string& word, const std::string& text) {
  std::string entry;
  for (char c : word) {
    // Only the word's colons are escaped, not the text's: word "a:b" with text "x" gives the entry
    // a\:b:x before quoting.
    if (c == ':') entry += '\\';
    entry += c;
  }
  entry += ':';
  entry += text;
  // One quoted shell word, so spaces in the description stay inside a single array element.
  return posixQuoted(entry);
}

// Items arrive already quoted; an empty list gives "()", an empty zsh array.
std::string array(const std::vector<std::string>& items) {
  return "(" + joinWithSpaces(items) + ")";
}

std::string wordArray(const std::vector<CompletionWord>& words) {
  std::vector<std::string> items;
  for (const CompletionWord& word : words) {
    items.push_back(described(word.word, word.description));
  }
  return array(items);
}

// Bare quoted names, used by the walker's exact (Ie) membership test to decide whether a typed
// word is a subcommand.
std::string nameArray(const std::vector<CompletionWord>& words) {
  std::vector<std::string> items;
  for (const CompletionWord& word : words)
    items.push_back(posixQuoted(word.word));
  return array(items);
}

// With onlyValued false, every name of every option is paired with its option's description for
// _describe. With onlyValued true, only the bare names of options that take a value are kept, so
// the walker can skip their next word.
std::string optionArray(const std::vector<CompletionOption>& options,
                        bool onlyValued) {
  std::vector<std::string> items;
  for (const CompletionOption& option : options) {
    if (onlyValued && !option.takesValue) continue;
    for (const std::string& name : option.names) {
      items.push_back(onlyValued ? posixQuoted(name)
                                 : described(name, option.description));
    }
  }
  return array(items);
}

// The walker looks nodes up by space-joined subcommand path, starting from '' for the root, so
// node.path has to be in that form for its branch to match.
std::string nodeCase(const CompletionNode& node) {
  return fmt::format(
      "    {})\n"
      "      subcommands={}\n"
      "      subcommand_names={}\n"
      "      arguments={}\n"
      "      options={}\n"
      "      valued={}\n"
      "      ;;\n",
      posixQuoted(node.path), wordArray(node.subcommands),
      nameArray(node.subcommands), wordArray(node.arguments),
      optionArray(node.options, false), optionArray(node.options, true));
}

// {0}: function prefix, {1}: program, {2}: the case branches.
constexpr const char* kTemplate = R"(#compdef {1}
# zsh completion for {1}
# Load it with: source <({1} completion zsh)   (after compinit)
# or save it as _{1} in a directory of $fpath.

# Sets subcommands, subcommand_names, arguments, options and valued (names
# of options taking a value) for the command at path $1.
__{0}_node() {{
  case "$1" in
{2}    *)
      subcommands=() subcommand_names=() arguments=() options=() valued=()
      ;;
  esac
}}

_{0}() {{
  local cmdpath='' word i skip=0
  local -a subcommands subcommand_names arguments options valued
  __{0}_node ''
  for ((i = 2; i < CURRENT; i++)); do
    word="${{words[i]}}"
    if ((skip)); then
      skip=0
      continue
    fi
    case "$word" in
      -*=*) ;;
      -*) (( ${{valued[(Ie)$word]}} )) && skip=1 ;;
      *)
        if (( ${{subcommand_names[(Ie)$word]}} )); then
          cmdpath="${{cmdpath:+$cmdpath }}$word"
          __{0}_node "$cmdpath"
        fi
        ;;
    esac
  done
  if ((skip)); then
    _files
    return
  fi
  if [[ "${{words[CURRENT]}}" == -* ]]; then
    _describe -t options 'option' options
  else
    _describe -t commands 'command' subcommands
    _describe -t arguments 'argument' arguments
  fi
}}

if [[ "${{funcstack[1]}}" == "_{1}" ]]; then
  _{0} "$@"
else
  compdef _{0} {1}
fi
)";

}  // namespace

std::string zshCompletionScript(const CompletionModel& model) {
  std::string cases;
  for (const CompletionNode& node : model.nodes) cases += nodeCase(node);
  // shellIdentifier(program) names the shell functions, while the raw program name goes into
  // #compdef and compdef; the template's doubled braces are fmt escapes for shell's literal
  // braces.
  return fmt::format(kTemplate, shellIdentifier(model.program), model.program,
                     cases);
}

}  // namespace korvalen::cli
