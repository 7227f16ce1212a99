// Shell completion scripts printed by `completion`, exercised in the shells
// that load them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "support/run_korvalen.h"
#include "support/run_process.h"

namespace korvalen {
namespace completion_test {

using ::testing::HasSubstr;
using testing::runKorvalen;
using testing::runProcess;

const std::string kBinary = KORVALEN_BINARY;

// Every command and flag of the tree, as a script must name them.
const char* const kCommands[] = {"create",  "environment", "detect",
                                 "list",    "update",      "version",
                                 "analyze", "help",        "completion"};
const char* const kFlags[] = {"project",        "backup-dir",
                              "k8s-namespace",  "log-format",
                              "backend",        "repo",
                              "backup-id",      "snapshot",
                              "s3-bucket",      "s3-prefix",
                              "s3-endpoint",    "s3-region",
                              "output-dir",     "log-lines",
                              "include-backup", "include-queries",
                              "benchmark",      "telemetry-days",
                              "check",          "yes",
                              "version",        "help"};

std::string script(const std::string& shell) {
  testing::ProcessResult result = runKorvalen({"completion", shell});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.err, "");
  return result.out;
}

bool installed(const std::string& shell) {
  return runProcess({"sh", {"-c", "command -v " + shell}, {}, ""}).exitStatus ==
         0;
}

struct BashCase {
  std::string name;
  std::string words;  // the words of the command line, cursor on the last
  std::string expected;
};

void PrintTo(const BashCase& c, std::ostream* os) {
  *os << c.words;
}

class BashCompletionTest : public ::testing::TestWithParam<BashCase> {};

// Sources the script in a real bash and calls the completion function the
// way bash would for the given command line.
TEST_P(BashCompletionTest, CompletesCommandsAndFlags) {
  const BashCase& c = GetParam();
  const std::string program =
      "source <(\"$KORVALEN\" completion bash) || exit 9\n"
      "COMP_WORDS=(" +
      c.words +
      ")\n"
      "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
      "_korvalen_collect\n"
      "echo \"${COMPREPLY[*]}\"\n";
  testing::ProcessResult result =
      runProcess({"bash", {"-c", program}, {{"KORVALEN", kBinary}}, ""});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.out, c.expected + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BashCompletionTest,
    ::testing::Values(
        BashCase{"Command", "korvalen-collect cr", "create"},
        BashCase{"NestedCommand", "korvalen-collect environment d", "detect"},
        BashCase{"LocalFlag", "korvalen-collect create --log-l", "--log-lines"},
        BashCase{"LocalAndInheritedFlags", "korvalen-collect create --log",
                 "--log-lines --log-format"},
        BashCase{"InheritedFlagOnly", "korvalen-collect version --log",
                 "--log-format"},
        BashCase{"FlagValueIsNotACommand",
                 "korvalen-collect --project create en", "environment"},
        BashCase{"FlagValueAfterEquals",
                 "korvalen-collect --project = create en", "environment"},
        BashCase{"HelpTopics", "korvalen-collect help cr", "create"},
        BashCase{"Shells", "korvalen-collect completion ''", "bash fish zsh"},
        BashCase{"UpdateFlag", "korvalen-collect update --c", "--check"},
        BashCase{"ValueOfAFlag", "korvalen-collect create --log-lines ''", ""}),
    [](const auto& info) { return info.param.name; });

TEST(CompletionScriptTest, EveryScriptNamesEveryCommandAndFlag) {
  for (const std::string shell : {"bash", "zsh", "fish"}) {
    const std::string text = script(shell);
    for (const char* command : kCommands) {
      EXPECT_THAT(text, HasSubstr(command)) << shell;
    }
    for (const char* flag : kFlags) {
      // fish names long options without their dashes (-l name).
      const std::string expected = shell == "fish"
                                       ? std::string("-l '") + flag + "'"
                                       : std::string("--") + flag;
      EXPECT_THAT(text, HasSubstr(expected)) << shell;
    }
  }
}

TEST(CompletionScriptTest, FishCompletesInFish) {
  if (!installed("fish")) GTEST_SKIP() << "fish is not installed";
  const std::string program =
      "\"$KORVALEN\" completion fish | source\n"
      "complete -C 'korvalen-collect environment d'\n"
      "complete -C 'korvalen-collect create --log-l'\n"
      "complete -C 'korvalen-collect --project create en'\n";
  testing::ProcessResult result =
      runProcess({"fish", {"-c", program}, {{"KORVALEN", kBinary}}, ""});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.out,
            "detect\tDetect the active deployment environment\n"
            "--log-lines\tMaximum log lines collected per container\n"
            "environment\tEnvironment detection and management\n");
}

// Outside a completion widget zsh cannot filter candidates, so _describe is
// replaced by a function that prints the candidate array it is given: what
// is checked is the script's own walk over the words.
TEST(CompletionScriptTest, ZshFindsTheCommandBeingCompleted) {
  if (!installed("zsh")) GTEST_SKIP() << "zsh is not installed";
  const std::string program =
      "compdef() { :; }\n"
      "_describe() { print -r -- \"${(@P)${@[-1]}}\"; }\n"
      "source <(\"$KORVALEN\" completion zsh) || exit 9\n"
      "words=(korvalen-collect --project create environment d)\n"
      "CURRENT=5\n"
      "_korvalen_collect\n";
  testing::ProcessResult result =
      runProcess({"zsh", {"-c", program}, {{"KORVALEN", kBinary}}, ""});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.out,
            "detect:Detect the active deployment environment "
            "list:List available Korvalen deployment targets\n\n");
}

}  // namespace completion_test
}  // namespace korvalen
