/*
 * Checks the exact status query text and that each command builder passes the embedded program
 * after "-c" with its arguments as separate words. The expected program text is read through
 * readEmbeddedFile, independently of the compile-time lookup.
 */
#include "collect/server_programs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "embedded/embedded_scripts.h"

namespace korvalen {
namespace server_programs_test {

// A failed lookup is reported as a test failure, but an empty string is still returned so the case
// table can be built.
std::string embedded(std::string_view path) {
  Expected<std::string_view> content = readEmbeddedFile(path);
  EXPECT_TRUE(content.ok()) << content.error().message();
  return content.ok() ? std::string(*content) : std::string();
}

TEST(ServerProgramsTest, StatusQueryText) {
  // The expected text is pinned character for character, so any change to the query must be made
  // here too.
  EXPECT_EQ(korvalenStatusQuery,
            "query {\n"
            "  KorvalenStatus {\n"
            "    summary {\n"
            "      schema_hash_synced\n"
            "    }\n"
            "    workers {\n"
            "      edges {\n"
            "        node {\n"
            "          id\n"
            "          active\n"
            "          schema_hash\n"
            "        }\n"
            "      }\n"
            "    }\n"
            "  }\n"
            "}");
}

// The spaces-and-quotes case passes through unchanged because each argument is its own word, not
// part of a shell string.
TEST(ServerProgramsTest, CommandsPassTheEmbeddedProgramsToPythonC) {
  struct Case {
    std::string_view label;
    std::vector<std::string> command;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"packages",
       serverPackagesCommand(),
       {"python", "-c", embedded("scripts/server_packages.py")}},
      {"fetch",
       serverFetchCommand("http://127.0.0.1:8000/api/info"),
       {"python", "-c", embedded("scripts/server_fetch.py"),
        "http://127.0.0.1:8000/api/info"}},
      {"fetch with spaces and quotes",
       serverFetchCommand("http://h:1/a b?'x'=\"y\""),
       {"python", "-c", embedded("scripts/server_fetch.py"),
        "http://h:1/a b?'x'=\"y\""}},
      {"graphql",
       serverGraphQLFetchCommand("http://korvalen-server:8000",
                                 korvalenStatusQuery),
       {"python", "-c", embedded("scripts/server_graphql.py"),
        "http://korvalen-server:8000", std::string(korvalenStatusQuery)}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.command, c.want) << c.label;
  }
}

}  // namespace server_programs_test
}  // namespace korvalen
