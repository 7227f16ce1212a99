/*
 * Checks parsePodContainerStatuses against lines built as kubectl prints them. It covers replicas
 * and their derived status for full, cut-short and empty output, and the messages for lines that
 * do not split into two to eight fields or hold a bad restart count. It also covers the refusal of
 * pod or container names that cannot be file names.
 */
#include "env/kubernetes/pod_container_statuses.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace korvalen {
namespace pod_container_statuses_test {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A status line as kubectl prints it for the backend's query.
std::string line(std::string_view name, std::string_view restarts,
                 std::string_view rest = "true\t2025-03-14T09:30:05Z\t\t\t\t") {
  // The default rest is ready true, a running-since time and four empty fields: eight fields in
  // all once the name and count are added.
  return std::string(name) + "\t" + std::string(restarts) + "\t" +
         std::string(rest) + "\n";
}

TEST(ParsePodContainerStatuses, OneReplicaPerContainer) {
  // neo4j is waiting in CrashLoopBackOff after 3 restarts, with a previous exit OOMKilled, 137;
  // the blank line between is skipped, and backup-agent is running with no previous exit code.
  Expected<std::vector<Replica>> parsed = parsePodContainerStatuses(
      "database", "db-0",
      line("neo4j", "3", "false\t\tCrashLoopBackOff\t\tOOMKilled\t137") +
          "\n  \n" + line("backup-agent", "0"));
  ASSERT_TRUE(parsed.ok()) << parsed.error().message();
  EXPECT_THAT(*parsed,
              ElementsAre(Replica{"database", "db-0", "neo4j", true,
                                  ReplicaStatus{"waiting", "CrashLoopBackOff",
                                                false, 3, "OOMKilled", 137}},
                          Replica{"database", "db-0", "backup-agent", false,
                                  ReplicaStatus{"running", "", true, 0, "",
                                                std::nullopt}}));
  // Only the terminated reason is set, so the state is terminated with Completed as its detail.
  Expected<std::vector<Replica>> ended = parsePodContainerStatuses(
      "database", "db-0", line("neo4j", "0", "false\t\t\tCompleted\t\t"));
  ASSERT_TRUE(ended.ok()) << ended.error().message();
  EXPECT_EQ(ended->at(0).status, (ReplicaStatus{"terminated", "Completed",
                                                false, 0, "", std::nullopt}));
  // Four fields with no trailing tabs are padded to eight, so the container still reads as running
  // with 2 restarts.
  Expected<std::vector<Replica>> cut = parsePodContainerStatuses(
      "database", "db-0", "neo4j\t2\ttrue\t2025-03-14T09:30:05Z\n");
  ASSERT_TRUE(cut.ok()) << cut.error().message();
  EXPECT_EQ(cut->at(0).status,
            (ReplicaStatus{"running", "", true, 2, "", std::nullopt}))
      << "the fields after the first missing key are absent";
  // A lone newline is blank output and gives no replicas.
  Expected<std::vector<Replica>> none =
      parsePodContainerStatuses("database", "db-0", "\n");
  ASSERT_TRUE(none.ok());
  EXPECT_THAT(*none, IsEmpty()) << "a pod without container statuses";
}

TEST(ParsePodContainerStatuses, MalformedLines) {
  // The first output has no tab, so one field; the second has ten fields, more than eight; the
  // rest have counts that are not digits, not whole, or too large for long long.
  const struct {
    std::string output;
    const char* error;
  } cases[] = {
      {"neo4j 3\n",
       "unexpected container status line \"neo4j 3\" for pod db-0"},
      {line("neo4j", "3", "true\t\t\t\t\t\t\t"),
       "unexpected container status line "
       "\"neo4j\\t3\\ttrue\\t\\t\\t\\t\\t\\t\\t\" for pod db-0"},
      {line("neo4j", "three"),
       "invalid restart count \"three\" for container db-0/neo4j: not a "
       "decimal integer"},
      {line("neo4j", "1.5"),
       "invalid restart count \"1.5\" for container db-0/neo4j: not a decimal "
       "integer"},
      {line("neo4j", "99999999999999999999"),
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
  // Two bad container names and one bad pod name; each row expects the message of the name it
  // breaks.
  const struct {
    const char* pod;
    std::string output;
    const char* error;
  } cases[] = {
      {"db-0", line("../../etc", "0"),
       "unusable container name in pod db-0: unsafe file name \"../../etc\": "
       "holds a \"/\""},
      {"db-0", line("..", "1"),
       "unusable container name in pod db-0: unsafe file name \"..\": names "
       "a directory itself"},
      {"..", line("neo4j", "0"),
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
