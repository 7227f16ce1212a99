/*
 * Checks the prologue's exact shape, including that reads follow name order rather than insertion
 * order. Also checks that names unfit for the shell are refused, that the stdin text matches the
 * prologue's order, and that a value with a line break or NUL is refused by name only.
 */
#include "env/secret_env.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace korvalen {
namespace secret_env_test {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(SecretPrologue, ReadsEachVariableInNameOrderThenExecsTheCommand) {
  struct Case {
    EnvironmentVariables secrets;
    Command expected;
  };
  // The first case has no secrets, so the command comes back unchanged. The third inserts B before
  // A, yet A is read first.
  const Case cases[] = {
      {{}, {"pg_dump", "-h", "127.0.0.1"}},
      {{{"PGPASSWORD", "pw"}},
       {"sh", "-c", R"(IFS= read -r PGPASSWORD; export PGPASSWORD; exec "$@")",
        "sh", "pg_dump", "-h", "127.0.0.1"}},
      {{{"B", "2"}, {"A", "1"}},
       {"sh", "-c",
        R"(IFS= read -r A; export A; IFS= read -r B; export B; exec "$@")",
        "sh", "pg_dump", "-h", "127.0.0.1"}},
  };
  for (const Case& c : cases) {
    Expected<Command> wrapped =
        withSecretPrologue(c.secrets, {"pg_dump", "-h", "127.0.0.1"});
    ASSERT_TRUE(wrapped.ok()) << wrapped.error().message();
    EXPECT_EQ(*wrapped, c.expected);
  }
}

TEST(SecretPrologue, RefusesNamesThatAreNotShellVariables) {
  // Each of these is refused: an empty name, a leading digit, a hyphen, shell syntax, a space and
  // a dollar sign.
  for (const char* name : {"", "1A", "A-B", "A;rm -rf /", "A B", "$X"}) {
    Expected<Command> wrapped = withSecretPrologue({{name, "v"}}, {"true"});
    EXPECT_FALSE(wrapped.ok()) << name;
  }
  // An underscore may start a name, and digits may follow it.
  EXPECT_TRUE(withSecretPrologue({{"_a1", "v"}}, {"true"}).ok());
}

TEST(SecretInput, OneLinePerValueInNameOrder) {
  Expected<std::string> input =
      secretInput({{"B", "two words"}, {"A", "it's $x"}, {"C", ""}});
  ASSERT_TRUE(input.ok());
  // A's value comes first, then B's, then C's empty value as a bare "\n". Quotes and $x stay
  // literal, since they travel as data and are not parsed as script.
  EXPECT_EQ(*input, "it's $x\ntwo words\n\n");
}

TEST(SecretInput, RefusesLineBreaksWithoutShowingTheValue) {
  // The explicit length of 11 keeps the embedded NUL and the bytes after it in the string.
  const std::string values[] = {"top\nhunter2",
                                std::string("top\0hunter2", 11)};
  for (const std::string& value : values) {
    Expected<std::string> input = secretInput({{"PGPASSWORD", value}});
    ASSERT_FALSE(input.ok());
    EXPECT_THAT(input.error().message(), HasSubstr("PGPASSWORD"));
    EXPECT_THAT(input.error().message(), Not(HasSubstr("hunter2")));
  }
}

}  // namespace secret_env_test
}  // namespace korvalen
