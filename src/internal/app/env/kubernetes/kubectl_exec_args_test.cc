// The words of `kubectl exec`: quoting, variables, users and secrets.
#include "env/kubernetes/kubectl_exec_args.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace korvalen {
namespace kubectl_exec_args_test {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(PrepareCommand, VariablesThroughEnvAndUsersThroughSu) {
  const Command command{"cypher-shell", "-a", "x"};
  // Default options, with no user and no variables, leave the command unchanged.
  EXPECT_EQ(prepareCommand(command, {}), command);
  // B and A are given in that order and come out as A then B. With a user they are quoted into
  // su's single -c argument, with 'A=x y' single-quoted because of its space.
  EXPECT_THAT(
      prepareCommand(command, {"neo4j", {{"B", "2"}, {"A", "x y"}}, {}}),
      ElementsAre("su", "-", "neo4j", "-s", "/bin/sh", "-c",
                  "env 'A=x y' B=2 cypher-shell -a x"));
  EXPECT_THAT(prepareCommand({"ls", "/var/lib/neo4j"}, {"neo4j", {}, {}}),
              ElementsAre("su", "-", "neo4j", "-s", "/bin/sh", "-c",
                          "ls /var/lib/neo4j"));
  // Without a user, the env words stay separate, unquoted arguments.
  EXPECT_THAT(prepareCommand(command, {"", {{"B", "2"}, {"A", "x y"}}, {}}),
              ElementsAre("env", "A=x y", "B=2", "cypher-shell", "-a", "x"));
}

TEST(KubectlExec, PlainCommandsNeedNoInput) {
  Expected<KubectlExec> call =
      kubectlExec("kv", "db-0", {"redis-cli", "info"}, {});
  ASSERT_TRUE(call.ok());
  EXPECT_THAT(call->args, ElementsAre("exec", "-n", "kv", "db-0", "--",
                                      "redis-cli", "info"));
  EXPECT_FALSE(call->input.has_value());
  // attachInput adds -i even without secrets, and the call still carries no input.
  Expected<KubectlExec> attached =
      kubectlExec("kv", "db-0", {"cat"}, {}, /*attachInput=*/true);
  EXPECT_THAT(attached->args,
              ElementsAre("exec", "-i", "-n", "kv", "db-0", "--", "cat"));
}

TEST(KubectlExec, SecretsTravelOnStandardInputEvenThroughSu) {
  const std::string secret = "s3cr3t value";
  // PGPASSWORD is both plain and secret, so its plain value has to disappear from the call.
  const ExecOptions options{"postgres",
                            {{"PGHOST", "127.0.0.1"}, {"PGPASSWORD", "plain"}},
                            {{"PGPASSWORD", secret}}};
  Expected<KubectlExec> call =
      kubectlExec("kv", "pg-1", {"pg_dump", "prefect"}, options);
  ASSERT_TRUE(call.ok()) << call.error().message();
  // Twelve fixed words come first; the thirteenth is the whole quoted line for su -c.
  ASSERT_EQ(call->args.size(), 13u);
  EXPECT_THAT(
      std::vector<std::string>(call->args.begin(), call->args.begin() + 12),
      ElementsAre("exec", "-i", "-n", "kv", "pg-1", "--", "su", "-", "postgres",
                  "-s", "/bin/sh", "-c"));
  // The prologue runs inside the login shell, after su reset the
  // environment; the plain value of the same name is dropped.
  EXPECT_EQ(call->args.back(),
            "sh -c 'IFS= read -r PGPASSWORD; export PGPASSWORD; exec \"$@\"' "
            "sh env PGHOST=127.0.0.1 pg_dump prefect");
  // Neither the secret nor the overridden plain value may appear in any argument.
  for (const std::string& arg : call->args) {
    EXPECT_THAT(arg, Not(HasSubstr(secret)));
    EXPECT_THAT(arg, Not(HasSubstr("plain")));
  }
  // The value arrives on standard input, ended by the newline that read -r stops at.
  EXPECT_EQ(call->input, secret + "\n");
}

TEST(KubectlExec, SecretsWithoutUserWrapTheCommandDirectly) {
  Expected<KubectlExec> call =
      kubectlExec("kv", "neo-0", {"cypher-shell", "RETURN 1"},
                  ExecOptions{"", {}, {{"NEO4J_PASSWORD", "pw"}}});
  ASSERT_TRUE(call.ok());
  // Without a user, the prologue words stay separate: sh, -c, the script, sh as $0, then the
  // command as the positional parameters that exec "$@" runs.
  EXPECT_THAT(call->args,
              ElementsAre("exec", "-i", "-n", "kv", "neo-0", "--", "sh", "-c",
                          "IFS= read -r NEO4J_PASSWORD; export NEO4J_PASSWORD; "
                          "exec \"$@\"",
                          "sh", "cypher-shell", "RETURN 1"));
  EXPECT_EQ(call->input, "pw\n");
}

TEST(KubectlExec, ASecretThatCannotTravelIsRefusedWithoutItsValue) {
  // The value holds a newline, which one read -r line cannot carry, so the call is refused; the
  // error names the variable but not its value.
  Expected<KubectlExec> call = kubectlExec(
      "kv", "p", {"true"}, ExecOptions{"", {}, {{"X", "two\nhunter3"}}});
  ASSERT_FALSE(call.ok());
  EXPECT_THAT(call.error().message(), HasSubstr("X"));
  EXPECT_THAT(call.error().message(), Not(HasSubstr("hunter3")));
  // A name such as A;B is refused as well.
  EXPECT_FALSE(
      kubectlExec("kv", "p", {"true"}, ExecOptions{"", {}, {{"A;B", "v"}}})
          .ok());
}

}  // namespace kubectl_exec_args_test
}  // namespace korvalen
