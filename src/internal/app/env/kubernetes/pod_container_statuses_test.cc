#include "env/kubernetes/pod_container_statuses.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace korvalen {
namespace pod_container_statuses_test {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(ParsePodContainerStatuses, OneReplicaPerContainer) {
  Expected<std::vector<Replica>> parsed = parsePodContainerStatuses(
      "database", "db-0", "neo4j 3\n\n  backup-agent 0  \n");
  ASSERT_TRUE(parsed.ok()) << parsed.error().message();
  EXPECT_THAT(*parsed,
              ElementsAre(Replica{"database", "db-0", "neo4j", true},
                          Replica{"database", "db-0", "backup-agent", false}));
  Expected<std::vector<Replica>> none =
      parsePodContainerStatuses("database", "db-0", "\n");
  ASSERT_TRUE(none.ok());
  EXPECT_THAT(*none, IsEmpty()) << "a pod without container statuses";
}

TEST(ParsePodContainerStatuses, MalformedLines) {
  const struct {
    const char* output;
    const char* error;
  } cases[] = {
      {"neo4j 3 x",
       "unexpected container status line \"neo4j 3 x\" for pod db-0"},
      {"neo4j", "unexpected container status line \"neo4j\" for pod db-0"},
      {"neo4j three",
       "invalid restart count \"three\" for container db-0/neo4j: not a "
       "decimal integer"},
      {"neo4j 1.5",
       "invalid restart count \"1.5\" for container db-0/neo4j: not a decimal "
       "integer"},
      {"neo4j 99999999999999999999",
       "invalid restart count \"99999999999999999999\" for container "
       "db-0/neo4j: value out of range"},
  };
  for (const auto& c : cases) {
    Expected<std::vector<Replica>> parsed =
        parsePodContainerStatuses("database", "db-0", c.output);
    ASSERT_FALSE(parsed.ok()) << c.output;
    EXPECT_EQ(parsed.error().message(), c.error);
  }
}

// Pod and container become file names in the bundle: a name that would
// climb out of the log folder is refused before any file is made.
TEST(ParsePodContainerStatuses, NamesThatCannotBeFileNames) {
  const struct {
    const char* pod;
    const char* output;
    const char* error;
  } cases[] = {
      {"db-0", "../../etc 0",
       "unusable container name in pod db-0: unsafe file name \"../../etc\": "
       "holds a \"/\""},
      {"db-0", ".. 1",
       "unusable container name in pod db-0: unsafe file name \"..\": names "
       "a directory itself"},
      {"..", "neo4j 0",
       "unusable pod name: unsafe file name \"..\": names a directory "
       "itself"},
  };
  for (const auto& c : cases) {
    Expected<std::vector<Replica>> parsed =
        parsePodContainerStatuses("database", c.pod, c.output);
    ASSERT_FALSE(parsed.ok()) << c.output;
    EXPECT_EQ(parsed.error().message(), c.error);
  }
}

}  // namespace pod_container_statuses_test
}  // namespace korvalen
