/*
 * Tests the compose ps parser and the two functions built on its rows, using output in both shapes
 * Compose has printed. The cases cover equal results from array and line input, empty input and
 * one-off filtering. They also cover exact-then-case-insensitive member matching, the messages for
 * malformed input, and how replicas and the edition are derived from rows.
 */
#include "env/docker/compose_ps.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace korvalen {
namespace compose_ps_test {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Compose 2.21 and later: one object per line.
constexpr const char* kLines =
    R"({"Command":"\"redis\"","ID":"1a2b","Image":"redis:7.0","Labels":"com.docker.compose.project=kv,com.docker.compose.service=cache","Name":"kv-cache-1","Service":"cache","State":"running"}
{"ID":"3c4d","Image":"neo4j:5.26.0","Labels":"com.docker.compose.service=database","Name":"/kv-database-2","Service":"database","State":"exited"}
)";

// Older Compose: one array.
constexpr const char* kArray =
    R"([{"ID":"1a2b","Image":"redis:7.0","Labels":"com.docker.compose.project=kv,com.docker.compose.service=cache","Name":"kv-cache-1","Service":"cache","State":"running","Created":1765800000},
{"ID":"3c4d","Image":"neo4j:5.26.0","Labels":"com.docker.compose.service=database","Name":"/kv-database-2","Service":"database","State":"exited"}])";

// The same two containers must parse equal in both shapes. Members the row struct lacks, such as
// ID, Command and Created, are ignored, and the slash of /kv-database-2 is removed.
TEST(ParseComposePS, BothShapesGiveTheSameRows) {
  Expected<std::vector<ComposePSContainer>> lines =
      parseComposePSContainers(kLines);
  Expected<std::vector<ComposePSContainer>> array =
      parseComposePSContainers(kArray);
  ASSERT_TRUE(lines.ok()) << lines.error().message();
  ASSERT_TRUE(array.ok()) << array.error().message();
  // Aggregate initialisation leaves status and exitCode empty, as the input rows carry neither
  // Status nor ExitCode.
  const ComposePSContainer cache{
      "kv-cache-1", "cache", "running", "redis:7.0",
      "com.docker.compose.project=kv,com.docker.compose.service=cache"};
  const ComposePSContainer database{"kv-database-2", "database", "exited",
                                    "neo4j:5.26.0",
                                    "com.docker.compose.service=database"};
  EXPECT_THAT(*lines, ElementsAre(cache, database));
  EXPECT_THAT(*array, ElementsAre(cache, database));
}

TEST(ParseComposePS, EmptyOutputGivesNoRows) {
  // Whitespace-only text counts as empty, and "[]" goes down the array path and also yields no
  // rows.
  for (const char* text : {"", "  \n\t\n"}) {
    Expected<std::vector<ComposePSContainer>> rows =
        parseComposePSContainers(text);
    ASSERT_TRUE(rows.ok());
    EXPECT_THAT(*rows, IsEmpty());
  }
  Expected<std::vector<ComposePSContainer>> empty =
      parseComposePSContainers("[]");
  ASSERT_TRUE(empty.ok());
  EXPECT_THAT(*empty, IsEmpty());
}

TEST(ParseComposePS, DropsOneOffContainers) {
  // Only the True label drops a row. The first line carries it after another label, while the
  // second has oneoff=False and stays.
  Expected<std::vector<ComposePSContainer>> rows = parseComposePSContainers(
      R"({"Name":"kv-cache-run-1f2e","Service":"cache","Labels":"a=b,com.docker.compose.oneoff=True"}
{"Name":"kv-cache-1","Service":"cache","Labels":"com.docker.compose.oneoff=False"})");
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->front().name, "kv-cache-1");
}

TEST(ParseComposePS, MatchesMembersExactlyFirstThenIgnoringCase) {
  // The exact "Name" beats both case variants, "SERVICE" is found only through the
  // case-insensitive match, and a null image reads as empty.
  Expected<std::vector<ComposePSContainer>> rows = parseComposePSContainers(
      R"({"name":"lower","NAME":"upper","Name":"exact","SERVICE":"cache","image":null})");
  ASSERT_TRUE(rows.ok()) << rows.error().message();
  EXPECT_EQ(rows->front().name, "exact");
  EXPECT_EQ(rows->front().service, "cache");
  EXPECT_EQ(rows->front().image, "");
}

TEST(ParseComposePS, MalformedRowsAreErrors) {
  struct Case {
    const char* text;
    const char* prefix;
  };
  // The expected messages are prefixes, because the parser's own text follows. The inputs are a
  // truncated second line, text that is not JSON, a number where a string belongs, a truncated
  // array and an array of non-objects.
  const Case cases[] = {
      {"{\"Name\":\"a\"}\n{\"Name\":",
       R"(failed to parse docker compose ps line "{\"Name\":": )"},
      {"not json", R"(failed to parse docker compose ps line "not json": )"},
      {R"({"Name":7})",
       R"(failed to parse docker compose ps line "{\"Name\":7}": member "Name" is a JSON number, not a string)"},
      {"[{\"Name\":\"a\"},", "failed to parse docker compose ps output: "},
      {"[1]",
       "failed to parse docker compose ps output: a row is a JSON number, not "
       "an object"},
  };
  for (const Case& c : cases) {
    Expected<std::vector<ComposePSContainer>> rows =
        parseComposePSContainers(c.text);
    ASSERT_FALSE(rows.ok()) << c.text;
    EXPECT_THAT(rows.error().message(), StartsWith(c.prefix));
  }
}

TEST(ParseComposePS, AMalformedLineGivesTheParsersWholeMessage) {
  Expected<std::vector<ComposePSContainer>> rows =
      parseComposePSContainers("{\"Name\":\"a\"}\nnot json");
  ASSERT_FALSE(rows.ok());
  // The library's parse-error text is passed through whole after the wrap, so this pins
  // nlohmann::json's exact message.
  EXPECT_EQ(rows.error().message(),
            "failed to parse docker compose ps line \"not json\": "
            "[json.exception.parse_error.101] parse error at line 1, column 2: "
            "syntax error while parsing value - invalid literal; last read: "
            "'no'");
}

TEST(ReplicasFromComposePS, KeepsTheServiceSortedByContainer) {
  // Five rows: a slashed name, an unslashed one, another service, an empty name, and a service
  // differing only in case. Only the two named database rows survive, sorted by container.
  Expected<std::vector<ComposePSContainer>> rows = parseComposePSContainers(
      R"({"Name":"/kv-database-2","Service":"database"}
{"Name":"kv-database-1","Service":"database"}
{"Name":"kv-cache-1","Service":"cache"}
{"Name":"","Service":"database"}
{"Name":"kv-database-x","Service":"Database"})");
  ASSERT_TRUE(rows.ok());
  EXPECT_THAT(replicasFromComposePS("database", *rows),
              ElementsAre(Replica{"database", "", "kv-database-1", false},
                          Replica{"database", "", "kv-database-2", false}));
  // A service with no rows gives an empty list, not an error.
  EXPECT_THAT(replicasFromComposePS("message-queue", *rows), IsEmpty());
}

TEST(ReplicasFromComposePS, CarryWhatPsSaysOfEachContainer) {
  // Three exit-code cases: 137 with restarting, 0 with running, and the string "1" with exited.
  Expected<std::vector<ComposePSContainer>> rows = parseComposePSContainers(
      R"({"Name":"kv-cache-1","Service":"cache","State":"restarting","Status":"Restarting (137) 2 seconds ago","ExitCode":137}
{"Name":"kv-cache-2","Service":"cache","State":"running","Status":"Up 3 minutes","ExitCode":0}
{"Name":"kv-cache-3","Service":"cache","State":"exited","Status":"Exited (1) 1 hour ago","ExitCode":"1"})");
  ASSERT_TRUE(rows.ok()) << rows.error().message();
  const std::vector<Replica> replicas = replicasFromComposePS("cache", *rows);
  ASSERT_EQ(replicas.size(), 3u);
  // Only state, detail and the last field come from the row; the fields between them stay at their
  // defaults.
  EXPECT_EQ(replicas[0].status,
            (ReplicaStatus{"restarting", "Restarting (137) 2 seconds ago",
                           std::nullopt, std::nullopt, "", 137}));
  EXPECT_EQ(replicas[1].status, (ReplicaStatus{"running", "Up 3 minutes",
                                               std::nullopt, std::nullopt, "",
                                               std::nullopt}))
      << "a running container has no exit code yet";
  EXPECT_EQ(replicas[2].status,
            (ReplicaStatus{"exited", "Exited (1) 1 hour ago", std::nullopt,
                           std::nullopt, "", std::nullopt}))
      << "an exit code of another type lists the container without it";
}

TEST(EditionFromContainers, TakesTheFirstServerRowWithAnImage) {
  // Row order matters. The cache row belongs to another service and the first server row has no
  // image. So the second server row's enterprise image decides, although a community image follows
  // it.
  const std::vector<ComposePSContainer> rows{
      {"kv-cache-1", "cache", "running", "korvalen/korvalen-enterprise:2", ""},
      {"kv-korvalen-server-1", "korvalen-server", "running", "", ""},
      {"kv-korvalen-server-2", "korvalen-server", "exited",
       "registry:5000/korvalen/korvalen-enterprise:2.3@sha256:ab", ""},
      {"kv-korvalen-server-3", "korvalen-server", "running",
       "korvalen/korvalen:2.3.0", ""},
  };
  // A repository behind a registry with a port, and carrying a digest, still reads as enterprise.
  EXPECT_EQ(editionFromContainers("korvalen-server", rows), "enterprise");
  // On its own, the last row gives community.
  EXPECT_EQ(editionFromContainers("korvalen-server", {rows[3]}), "community");
  // A row of the service with no image gives an empty edition.
  EXPECT_EQ(editionFromContainers("korvalen-server", {rows[1]}), "");
  EXPECT_EQ(editionFromContainers("korvalen-server", {}), "");
  const ComposePSContainer other{"s", "korvalen-server", "", "acme/server:1",
                                 ""};
  // An image outside the product's repositories gives an empty result rather than a guessed
  // edition.
  EXPECT_EQ(editionFromContainers("korvalen-server", {other}), "");
}

}  // namespace compose_ps_test
}  // namespace korvalen
