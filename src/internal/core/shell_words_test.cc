/*
 * Checks that ordinary command words pass through unquoted, and that words with blanks, quotes,
 * expansions, shell-special characters or non-ASCII bytes come out single-quoted.
 */
#include "core/shell_words.h"

#include <gtest/gtest.h>

namespace korvalen {
namespace shell_words_test {

TEST(ShellCommandLine, QuotesOnlyWordsTheShellWouldReadOtherwise) {
  EXPECT_EQ(shellCommandLine({"docker", "compose", "-p", "kv", "start", "cache",
                              "task-worker"}),
            "docker compose -p kv start cache task-worker");
  EXPECT_EQ(
      shellCommandLine({"kubectl", "scale", "deployment/x", "--replicas=2"}),
      "kubectl scale deployment/x --replicas=2");
  // The empty word must stay an argument of its own (''), and the command substitution is quoted
  // so that a shell would pass it as text.
  EXPECT_EQ(shellCommandLine({"a b", "$(rm -rf /)", "it's", ""}),
            "'a b' '$(rm -rf /)' 'it'\\''s' ''");
}

// Everything but a short list of plain characters is quoted: a blank, tab
// or line break would split the command, a backslash would vanish.
TEST(ShellWord, QuotesEverythingButPlainCharacters) {
  const struct {
    std::string word;
    std::string quoted;
  } cases[] = {
      {"", "''"},
      {"it's", R"('it'\''s')"},
      {"/tmp/a.dump", "/tmp/a.dump"},
      {"A=x-y%z:w", "A=x-y%z:w"},
      {"back\\slash", "'back\\slash'"},
      {"tab\there", "'tab\there'"},
      {"line\nbreak", "'line\nbreak'"},
      {"x y", "'x y'"},
      {"$HOME", "'$HOME'"},
      {"a;b", "'a;b'"},
      {"~user", "'~user'"},
      {"{}", "'{}'"},
      {"''", R"(''\'''\''')"},
      {"caf\xc3\xa9", "'caf\xc3\xa9'"},
  };
  // Each case is compared whole, and the word is shown when a case fails.
  for (const auto& c : cases) {
    EXPECT_EQ(shellWord(c.word), c.quoted) << c.word;
  }
  // Every character in this string makes "a" plus that character a word that is not plain. Each
  // result must therefore start with a quote, which covers characters absent from the table above.
  for (char special : std::string(" '\"$`!#&()*;<>?|{}[]~\\\t\n")) {
    const std::string word = std::string("a") + special;
    EXPECT_EQ(shellWord(word).front(), '\'') << word;
  }
}

}  // namespace shell_words_test
}  // namespace korvalen
