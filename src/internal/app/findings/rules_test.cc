/*
 * Checks the findings rule table end to end. Each case writes one file into a fresh temporary
 * bundle directory, runs findInBundle with the tool's own rules over it and compares what comes
 * back with the case. Positive cases expect exactly one finding and check its rule, service,
 * evidence path and line; near misses expect none. Further tests cover the manifest-driven
 * collector rule, including manifests that do not parse, and a large repetitive log whose single
 * finding must carry a line count and masked, bounded evidence.
 */
#include "findings/rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "findings/bundle_source.h"
#include "findings/evidence.h"
#include "findings/rule_engine.h"
#include "support/test_files.h"

namespace korvalen {
namespace rules_test {

using testing::TempDir;

// One file placed alone in a bundle, and the single finding it must give. An empty rule marks a
// near miss that must give none, and its service and line are then not checked.
struct Case {
  std::string path;     // relative to the bundle directory
  std::string content;  // the file
  std::string rule;     // the finding expected; empty: none
  std::string service;
  std::int64_t line = 0;
};

// Runs the tool's rules over a bundle that holds only this one file, in a new temporary directory
// per call, so cases never see each other's files.
std::vector<Finding> findingsOf(const std::string& path,
                                const std::string& content) {
  TempDir dir;
  testing::writeTestFile(dir.join("bundle/" + path), content);
  Expected<std::vector<Finding>> found =
      findInBundle(*stagingTreeSource(dir.join("bundle")));
  // A read error is reported here with its message, and the list then comes back empty, so the
  // caller's own checks report the case instead of reading an error as a value.
  EXPECT_TRUE(found.ok()) << found.error().message();
  return found ? *found : std::vector<Finding>();
}

// Each rule on a small piece of what its file holds in a real bundle, and
// the near misses that must not fire.
TEST(FindingRulesTest, EachRuleOnItsFile) {
  // Two Redis start banners, on the first and third lines, so container-restarted fires with the
  // second banner as its evidence.
  const std::string twoStarts =
      "6846:C 16 Dec 2026 15:17:56.145 # oO0OoO0OoO0Oo Redis is starting\n"
      "6846:M 16 Dec 2026 15:17:56.159 * Ready to accept connections\n"
      "7001:C 16 Dec 2026 15:19:02.001 # oO0OoO0OoO0Oo Redis is starting\n";
  // The second case cuts twoStarts at its last '7', the start of "7001" on the third line, which
  // leaves one banner and so no finding. In queue-consumers.txt the evidence is the fourth line,
  // because the third holds 0 messages and does not match. The metrics case expects an empty
  // service, since its rule names none.
  const Case cases[] = {
      {"logs/cache/kv-cache-1.log", twoStarts, "container-restarted", "cache",
       3},
      {"logs/cache/kv-cache-1.log", twoStarts.substr(0, twoStarts.rfind('7')),
       "", "", 0},
      {"logs/korvalen-server/p_korvalen-server.previous.log", "x\ny\n",
       "container-previous-instance", "korvalen-server", 1},
      {"logs/korvalen-server/p_korvalen-server.log",
       "INFO ok\nLast state: Terminated, Reason: OOMKilled\n",
       "container-killed", "korvalen-server", 2},
      {"logs/korvalen-server/p.log", "Back-off: CrashLoopBackOff\n",
       "pod-crash-loop", "korvalen-server", 1},
      {"database/debug.log",
       "2026 INFO ok\n2026 ERROR java.lang.OutOfMemoryError: Java heap space\n",
       "neo4j-out-of-memory", "database", 2},
      {"logs/database/kv-database-1.log",
       "ERROR Failed: No space left on device\n", "neo4j-out-of-disk",
       "database", 1},
      {"database/neo4j.log",
       "ERROR Transaction log file 3 is corrupt at position 77\n",
       "neo4j-store-corruption", "database", 1},
      {"logs/message-queue/kv-message-queue-1.log",
       "[warning] <0.1.0> memory resource limit alarm set on node r@h.\n",
       "rabbitmq-memory-alarm", "message-queue", 1},
      {"logs/message-queue/kv-message-queue-1.log",
       "[warning] <0.1.0> disk resource limit alarm set on node r@h.\n",
       "rabbitmq-disk-alarm", "message-queue", 1},
      {"message-queue/queue-consumers.txt",
       "Listing queues for vhost / ...\nname\tmessages\tconsumers\n"
       "korvalen.tasks\t0\t0\nkorvalen.events\t12\t0\n",
       "rabbitmq-queue-without-consumers", "message-queue", 4},
      {"message-queue/queue-consumers.txt",
       "name\tmessages\tconsumers\nkorvalen.events\t12\t1\n", "", "", 0},
      {"cache/info.txt", "used_memory:950\r\nmaxmemory:1000\r\n",
       "redis-memory-near-limit", "cache", 1},
      {"cache/info.txt", "used_memory:900\nmaxmemory:1000\n", "", "", 0},
      {"cache/info.txt", "used_memory:950\nmaxmemory:0\n", "", "", 0},
      {"cache/info.txt", "rejected_connections:3\n",
       "redis-rejected-connections", "cache", 1},
      {"cache/info.txt", "evicted_keys:0\nrejected_connections:0\n", "", "", 0},
      {"cache/info.txt", "evicted_keys:17\n", "redis-evicted-keys", "cache", 1},
      {"logs/task-manager-db/kv-task-manager-db-1.log",
       "2026 UTC [1] LOG:  ok\n2026 UTC [9] FATAL:  password authentication "
       "failed for user \"x\"\n",
       "postgres-fatal", "task-manager-db", 2},
      {"logs/task-manager/kv-task-manager-1.log",
       "asyncpg: sorry, too many clients already\n",
       "postgres-too-many-connections", "task-manager", 1},
      {"logs/task-manager-db/kv-task-manager-db-1.log",
       "ERROR:  could not extend file \"base/1/2\": No space left on device\n",
       "postgres-could-not-extend-file", "task-manager-db", 1},
      {"logs/task-manager-db/kv-task-manager-db-1.log",
       "LOG:  database system was interrupted; last known up at 2026\n",
       "postgres-crash-recovery", "task-manager-db", 1},
      {"task-manager/flow-runs.json",
       "[\n    {\n        \"state_name\": \"Crashed\",\n"
       "        \"state_type\": \"CRASHED\"\n    }\n]",
       "flow-run-crashed-or-failed", "task-manager", 4},
      {"task-manager/flow-runs.json",
       "[{\n  \"state_name\": \"Late\",\n  \"state_type\": \"SCHEDULED\"\n}]",
       "flow-run-late", "task-manager", 2},
      {"task-manager/flow-runs.json",
       "[{\n  \"state_name\": \"Completed\",\n"
       "  \"state_type\": \"COMPLETED\"\n}]",
       "", "", 0},
      {"logs/korvalen-server/kv-korvalen-server-1.log",
       "INFO:     127.0.0.1:4000 - \"GET /api/info HTTP/1.1\" 200 OK\n"
       "INFO:     127.0.0.1:4001 - \"GET /api/info HTTP/1.1\" 503 Service "
       "Unavailable\n",
       "api-server-5xx", "korvalen-server", 2},
      {"metrics/metrics.txt",
       "Filesystem Size Used Avail Use% Mounted on\n"
       "/dev/sda1 100G 95G 5G 95% /data\n/dev/sda2 10G 1G 9G 10% /\n",
       "disk-usage-high", "", 2},
  };
  for (const Case& c : cases) {
    // Names the failing case by path and the start of its content, since several cases share a
    // path.
    SCOPED_TRACE(c.path + ": " + c.content.substr(0, 60));
    const std::vector<Finding> found = findingsOf(c.path, c.content);
    if (c.rule.empty()) {
      // The message names the unexpected rule. It is evaluated only when the expectation fails, so
      // front() is then valid.
      EXPECT_TRUE(found.empty()) << found.front().rule;
      continue;
    }
    // On a surplus finding the message names the second one. ASSERT ends the whole test, so the
    // later cases do not run after a failure here.
    ASSERT_EQ(found.size(), 1u) << (found.empty() ? "" : found[1].rule);
    EXPECT_EQ(found[0].rule, c.rule);
    EXPECT_EQ(found[0].service, c.service);
    EXPECT_EQ(found[0].evidencePath, c.path);
    EXPECT_EQ(found[0].evidenceLine, c.line);
  }
}

TEST(FindingRulesTest, FailedCollectorsFromTheManifest) {
  const std::vector<Finding> found = findingsOf("bundle_information.json", R"({
    "collect_id": "x",
    "collectors": [
        {
            "name": "logs/cache",
            "status": "success"
        },
        {
            "name": "metrics",
            "status": "failed",
            "reason": "get amqp://korvalen:s3cretpass@mq:5672 failed"
        }
    ]
})");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].rule, "collector-failed");
  EXPECT_EQ(found[0].service, "metrics");
  // The ninth line of the manifest text, counting the opening brace as the first, is the failed
  // collector's name line.
  EXPECT_EQ(found[0].evidenceLine, 9);
  // The reason is reported with the password in its URL replaced by asterisks; the user and host
  // are kept.
  EXPECT_EQ(found[0].evidenceText, "get amqp://korvalen:********@mq:5672 failed");
  // An older manifest, or none that parses, gives no finding and no error.
  EXPECT_TRUE(
      findingsOf("bundle_information.json", "{\"collectors\": 3}").empty());
  // Neither a collectors member of the wrong type nor text that is not JSON counts as a read
  // error, so findingsOf's own ok check passes too.
  EXPECT_TRUE(findingsOf("bundle_information.json", "not json").empty());
}

// One finding per file however often the line comes, with the count; its
// evidence masked and bounded however long the line.
TEST(FindingRulesTest, RepeatedAndHugeLinesStayBounded) {
  std::string log;
  for (int i = 0; i < 200; ++i) {
    // Each line is about 100,000 bytes, about 20 MB in all, and each holds a URL with a password.
    log += "2026 UTC [9] FATAL:  role \"x\" postgres://app:hunter2hunter2@db/x " +
           std::string(100000, 'x') + "\n";
  }
  const std::vector<Finding> found =
      findingsOf("logs/task-manager-db/db-0.log", log);
  ASSERT_EQ(found.size(), 1u);
  // The repeated lines give one finding, and its summary gains the number of matching lines.
  EXPECT_EQ(found[0].summary, "PostgreSQL FATAL errors (200 lines)");
  EXPECT_EQ(found[0].evidenceText.find("hunter2"), std::string::npos);
  // The bound checked is twice kEvidenceTextLimit, not the limit itself; the line is far longer
  // than either.
  EXPECT_LE(found[0].evidenceText.size(), 2 * kEvidenceTextLimit);
}

}  // namespace rules_test
}  // namespace korvalen
