/*
 * Checks the exec argument layout of buildExecArgs: variable order, an empty user, and the missing
 * project prefix. It also checks that dockerExec returns exactly that layout when there are no
 * secrets, and the wrapped, input-fed form when there are. The last test checks that a secret the
 * line-based prologue cannot carry is refused with an error that names it without showing it.
 */
#include "env/docker/docker_exec_args.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace korvalen {
namespace docker_exec_args_test {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(BuildExecArgs, FollowsTheComposeExecForm) {
  struct Case {
    const char* name;
    std::string project;
    ExecOptions options;
    Arguments expected;
  };
  // The first row gives B before A and expects A first. The last row shows that a value with a
  // space stays a single word.
  const Case cases[] = {
      {"user and variables in name order",
       "kv",
       {"neo4j", {{"B", "2"}, {"A", "1"}}, {}},
       {"compose", "-p", "kv", "exec", "-T", "-u", "neo4j", "-e", "A=1", "-e",
        "B=2", "database", "cypher-shell", "-a", "x"}},
      {"empty user and no variables",
       "kv",
       {},
       {"compose", "-p", "kv", "exec", "-T", "database", "cypher-shell", "-a",
        "x"}},
      {"no project",
       "",
       {"", {{"A", "x y"}}, {}},
       {"compose", "exec", "-T", "-e", "A=x y", "database", "cypher-shell",
        "-a", "x"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(buildExecArgs(c.project, "database", {"cypher-shell", "-a", "x"},
                            c.options),
              c.expected)
        << c.name;
  }
}

TEST(DockerExec, PlainOptionsNeedNoInput) {
  // A plain variable is not a secret, so the call equals buildExecArgs with no standard input.
  Expected<DockerExec> call =
      dockerExec("kv", "cache", {"redis-cli", "info"}, {"", {{"A", "1"}}, {}});
  ASSERT_TRUE(call.ok());
  EXPECT_EQ(call->args, buildExecArgs("kv", "cache", {"redis-cli", "info"},
                                      {"", {{"A", "1"}}, {}}));
  EXPECT_FALSE(call->input.has_value());
}

TEST(DockerExec, SecretsTravelOnStandardInputOnly) {
  // The user and the plain variable keep their flags, while the secret value travels only as the
  // input line.
  ExecOptions options{
      "postgres", {{"PGHOST", "127.0.0.1"}}, {{"PGPASSWORD", "hunter2"}}};
  Expected<DockerExec> call = dockerExec("kv", "task-manager-db",
                                         {"pg_dump", "-U", "prefect"}, options);
  ASSERT_TRUE(call.ok()) << call.error().message();
  const Arguments expected{
      "compose",
      "-p",
      "kv",
      "exec",
      "-i",
      "-T",
      "-u",
      "postgres",
      "-e",
      "PGHOST=127.0.0.1",
      "task-manager-db",
      "sh",
      "-c",
      R"(IFS= read -r PGPASSWORD; export PGPASSWORD; exec "$@")",
      "sh",
      "pg_dump",
      "-U",
      "prefect"};
  EXPECT_EQ(call->args, expected);
  EXPECT_EQ(call->input, "hunter2\n");
  // Every argv word is scanned, so the value cannot leak anywhere in the command line.
  for (const std::string& word : call->args) {
    EXPECT_THAT(word, Not(HasSubstr("hunter2")));
  }
}

TEST(DockerExec, ASecretWithALineBreakFailsWithoutItsValue) {
  // The line break would end the prologue's read early, so the call fails. The message names the
  // variable but contains no part of its value.
  Expected<DockerExec> call = dockerExec(
      "kv", "database", {"true"}, {"", {}, {{"NEO4J_PASSWORD", "a\nhunter2"}}});
  ASSERT_FALSE(call.ok());
  EXPECT_THAT(call.error().message(), HasSubstr("NEO4J_PASSWORD"));
  EXPECT_THAT(call.error().message(), Not(HasSubstr("hunter2")));
}

}  // namespace docker_exec_args_test
}  // namespace korvalen
