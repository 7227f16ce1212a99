// What follows a failure's text for the operator: each failing client's
// last line, masked and escaped, and the programs not found on PATH, taken
// from anywhere in the failure's chain.
#include "cli/operator_hints.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>

#include "exec/start_error.h"
#include "exec/stderr_line_error.h"

namespace korvalen::cli {
namespace operator_hints_test {

using ::testing::HasSubstr;
using ::testing::Not;

// A failure whose chain holds `program`'s last standard-error line beneath "exit status 1".
Error said(const std::string& program, const std::string& line) {
  return withStderrLine(makeError("exit status 1"), program, line);
}

// A start failure with ENOENT, which is the not-found case operatorHints reports.
Error missing(const std::string& program) {
  return startError(program, ENOENT);
}

struct Case {
  const char* name;
  Error failure;
  std::string hints;
};

TEST(OperatorHintsTest, HintsFollowTheTextInTheOrderTheyOccurred) {
  const Case cases[] = {
      {"nothing to add",
       wrapError(makeError("read-only file system"),
                 "failed to create staging directory"),
       ""},
      {"a client's last line",
       wrapError(said("/usr/bin/docker",
                      "Cannot connect to the Docker daemon. Is it running?"),
                 "failed to list docker compose projects"),
       R"( (docker said: "Cannot connect to the Docker daemon. Is it running?"))"},
      {"programs not found, each once, in order",
       joinErrors({wrapError(missing("docker"), "docker CLI not available"),
                   missing("kubectl"), missing("docker")}),
       " (not found on PATH: docker, kubectl)"},
      {"both kinds, lines first",
       joinErrors({missing("kubectl"), said("docker", "no engine")}),
       R"( (docker said: "no engine"; not found on PATH: kubectl))"},
      {"a secret in the line is masked",
       said("kubectl", "error: dial postgres://admin:hunter2@db:5432 refused"),
       R"( (kubectl said: "error: dial postgres://admin:********@db:5432 refused"))"},
      {"control characters are escaped", said("docker", "\x1b[2Jcleared\x07"),
       R"( (docker said: "\u001b[2Jcleared\u0007"))"},
      {"a program given by its path was not looked for on PATH",
       startError("/opt/docker", ENOENT), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(operatorHints(c.failure), c.hints);
  }
}

// The stderr line already appears in the message, so repeating it would add nothing and the result
// is empty.
TEST(OperatorHintsTest, ALineTheTextShowsAlreadyIsNotRepeated) {
  const Error stderrInText = wrapWithText(
      said("docker", "Error response from daemon: no such container"),
      "exit status 1: Error response from daemon: no such container");
  EXPECT_EQ(operatorHints(stderrInText), "");
}

// The new text is the wrapped message followed by the hints. isError confirms that the original
// failure is still reachable in the chain.
TEST(OperatorHintsTest, TheFailureKeepsItsTextFirstAndStaysInTheChain) {
  const Error failure = wrapError(said("docker", "no engine"),
                                  "environment detection errors: docker");
  const Error shown = withOperatorHints(failure);
  EXPECT_EQ(shown.message(),
            "environment detection errors: docker: exit status 1 (docker "
            "said: \"no engine\")");
  EXPECT_TRUE(isError(shown, failure));

  // Without hints the failure comes back with its text unchanged.
  const Error plain = makeError("no Korvalen environment detected");
  EXPECT_EQ(withOperatorHints(plain).message(),
            "no Korvalen environment detected");
}

// Six lines are gathered, but the cap of three keeps complaints 0 to 2. Checking 2 present and 3
// absent pins the cut exactly.
TEST(OperatorHintsTest, OnlyTheFirstFewClientLinesAreShown) {
  std::vector<Error> many;
  for (int i = 0; i < 6; ++i) {
    many.push_back(said("kubectl", "complaint " + std::to_string(i)));
  }
  const std::string hints = operatorHints(joinErrors(many));
  EXPECT_THAT(hints, HasSubstr("complaint 2"));
  EXPECT_THAT(hints, Not(HasSubstr("complaint 3")));
}

}  // namespace operator_hints_test
}  // namespace korvalen::cli
