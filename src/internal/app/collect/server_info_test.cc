/*
 * Tests stripKubectlExecNotices on notices placed before, after, indented and alone, on lookalike
 * lines that must stay, and on trimming. It also checks that serverInfoDumps yields the six dumps
 * in order, each with its expected command and mask.
 */
#include "collect/server_info.h"

#include <gtest/gtest.h>

#include "collect/server_programs.h"

namespace korvalen {
namespace server_info_test {

TEST(StripKubectlExecNotices, RemovesNoticesAndTrims) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"plain output is trimmed", "  2.3.0\n", "2.3.0"},
      {"empty", "", ""},
      {"notice before the output",
       "Defaulted container \"server\" out of: server, sidecar\n2.3.0\n",
       "2.3.0"},
      {"indented notice after the output",
       "2.3.0\n   Defaulted container \"server\" out of: server\n", "2.3.0"},
      {"other lines keep their order and inner spacing",
       "a\nDefaulted container \"x\"\n  b  \nc\n", "a\n  b  \nc"},
      {"only notices", "Defaulted container \"x\"\n", ""},
      {"mention inside a line is kept",
       "note: Defaulted container \"x\" here\n",
       "note: Defaulted container \"x\" here"},
      {"without the quote it is no notice", "Defaulted container x\n",
       "Defaulted container x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stripKubectlExecNotices(c.input), c.expected) << c.name;
  }
}

TEST(ServerInfoDumps, FilesCommandsAndMasksInOrder) {
  const std::string base = "http://korvalen-server:8000";
  std::vector<ExecDumpSpec> dumps = serverInfoDumps(base);
  ASSERT_EQ(dumps.size(), 6U);
  const char* names[] = {"packages.txt", "environment.txt",
                         "info.json",    "config.json",
                         "schema.json",  "korvalen_status.json"};
  for (std::size_t i = 0; i < dumps.size(); ++i) {
    EXPECT_EQ(dumps[i].filename, names[i]);
  }
  EXPECT_EQ(dumps[0].command, serverPackagesCommand());
  EXPECT_EQ(dumps[1].command, Command{"env"});
  EXPECT_EQ(dumps[2].command, serverFetchCommand(base + "/api/info"));
  EXPECT_EQ(dumps[3].command, serverFetchCommand(base + "/api/config"));
  EXPECT_EQ(dumps[4].command, serverFetchCommand(base + "/api/schema"));
  EXPECT_EQ(dumps[5].command,
            serverGraphQLFetchCommand(base, korvalenStatusQuery));
  const bool masked[] = {false, true, true, true, true, true};
  for (std::size_t i = 0; i < dumps.size(); ++i) {
    // Only packages.txt has no mask; the others are checked by their masking output below.
    EXPECT_EQ(static_cast<bool>(dumps[i].mask), masked[i]) << names[i];
  }
  // The env mask replaces the value of a token-like variable with asterisks.
  EXPECT_EQ(dumps[1].mask("A_TOKEN=x\n"), "A_TOKEN=********\n");
  for (std::size_t index : {2, 3, 4, 5}) {
    // The JSON mask hides the password and also re-indents the object by four spaces, so the
    // expected text is the pretty-printed form.
    EXPECT_EQ(dumps[index].mask(R"({"password": "x"})"),
              "{\n    \"password\": \"********\"\n}")
        << names[index];
  }
}

}  // namespace server_info_test
}  // namespace korvalen
