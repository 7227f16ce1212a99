/*
 * Tests the two fixed dump lists and the generic exec-dump collector. The list tests flatten each
 * ExecDumpSpec into a DumpRow, so one matcher can check a whole list in order; the mask test feeds
 * sample text to the masks picked by index. The collector tests first script a FakeCollectBackend
 * with replicas and per-command replies. They then read the files a run leaves in the test bundle,
 * the error message it returns and the commands the fake received.
 */
#include "collect/service_dumps.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/configuration.h"
#include "env/korvalen_ops.h"
#include "exec/command_text.h"
#include "support/fake_collect_backend.h"
#include "support/test_collect_run.h"
#include "support/test_files.h"

namespace korvalen {
namespace service_dumps_test {

using ::testing::ElementsAre;
using testing::FakeCollectBackend;
using testing::readTestFile;

// Mask functions cannot be compared, so a row records only whether a mask is set.
struct DumpRow {
  std::string filename;
  std::string command;
  bool masked;
};

// The command vector is joined into the space-separated text the expectations use, e.g.
// {"redis-cli", "client", "list"} becomes "redis-cli client list".
std::vector<DumpRow> rows(const std::vector<ExecDumpSpec>& dumps) {
  std::vector<DumpRow> out;
  for (const ExecDumpSpec& dump : dumps) {
    out.push_back(
        {dump.filename, joinArgs(dump.command), static_cast<bool>(dump.mask)});
  }
  return out;
}

// Matches a DumpRow on all three fields; the empty description lets gmock describe the matcher
// from its name and parameters.
MATCHER_P3(Row, filename, command, masked, "") {
  return arg.filename == filename && arg.command == command &&
         arg.masked == masked;
}

// Count and order are pinned exactly, so adding or moving a command also shifts the indexes the
// mask test below relies on.
TEST(ServiceDumpListsTest, MessageQueue) {
  EXPECT_THAT(
      rows(messageQueueDumps()),
      ElementsAre(Row("queues.txt", "rabbitmqctl list_queues", false),
                  Row("exchanges.txt", "rabbitmqctl list_exchanges", false),
                  Row("bindings.txt", "rabbitmqctl list_bindings", false),
                  Row("connections.txt", "rabbitmqctl list_connections", false),
                  Row("channels.txt", "rabbitmqctl list_channels", false),
                  Row("status.txt", "rabbitmqctl status", true),
                  Row("environment.txt", "rabbitmqctl environment", true),
                  Row("queue-consumers.txt",
                      "rabbitmqctl list_queues name messages consumers",
                      false)));
}

TEST(ServiceDumpListsTest, Cache) {
  EXPECT_THAT(rows(cacheDumps()),
              ElementsAre(Row("info.txt", "redis-cli info", false),
                          Row("clients.txt", "redis-cli client list", false),
                          Row("config.txt", "redis-cli config get *", true),
                          Row("slowlog.txt", "redis-cli slowlog get", false),
                          Row("dbsize.txt", "redis-cli dbsize", false)));
  // One argument per word, the asterisk alone and unexpanded.
  EXPECT_THAT(cacheDumps()[2].command,
              ElementsAre("redis-cli", "config", "get", "*"));
}

// Index 5 is status, 6 is environment and 2 is config. The Erlang mask replaces the binary value
// of default_pass and leaves cluster_name alone. The pair mask replaces the line after requirepass
// and keeps the line after maxmemory.
TEST(ServiceDumpListsTest, MasksMatchTheirFormats) {
  const std::string erlang = "{default_pass,<<\"p\">>},{cluster_name,\"c\"}";
  EXPECT_EQ(messageQueueDumps()[5].mask(erlang),
            "{default_pass,********},{cluster_name,\"c\"}");
  EXPECT_EQ(messageQueueDumps()[6].mask(erlang),
            "{default_pass,********},{cluster_name,\"c\"}");
  EXPECT_EQ(cacheDumps()[2].mask("requirepass\nhunter2\nmaxmemory\n0"),
            "requirepass\n********\nmaxmemory\n0");
}

// run_ is constructed from backend_, and cc_ from run_, so these members must stay declared in
// this order.
class ExecDumpCollectorTest : public ::testing::Test {
 protected:
  ExecDumpCollectorTest() : run_(backend_), cc_(run_.cc()) {}

  FakeCollectBackend backend_;
  testing::TestCollectRun run_;
  CollectContext& cc_;
};

// built counts calls of the list function: 0 after construction, then 2 after two runs, one build
// per run.
TEST_F(ExecDumpCollectorTest, BuildsTheListAfreshAndReportsWithTheServiceName) {
  int built = 0;
  auto dumps = [&built] {
    ++built;
    return std::vector<ExecDumpSpec>{
        {"one.txt", {"tool", "one"}, nullptr},
        {"two", {"tool", "two"}, nullptr},
        {"three.txt", {"tool", "three"}, nullptr},
    };
  };
  backend_.setReplicas("svc", std::vector<Replica>{{"svc", "", "kv-svc-1"}});
  backend_.setExec("svc", "tool one", {"first", Error()});
  // Only this command fails, and the error names the dump by its file name "two". Its record goes
  // to two.err.txt, holding the command and the error, even though the name has no extension.
  backend_.setExec("svc", "tool two", {"", makeError("exit status 3")});
  // An empty but successful output still produces a file, holding a lone newline.
  backend_.setExec("svc", "tool three", {"", Error()});
  Collector collector = execDumpCollector("svc-status", "svc", "out", dumps);
  EXPECT_EQ(collector.name, "svc-status");
  EXPECT_EQ(built, 0);

  Error err = collector.run(cc_);
  EXPECT_EQ(err.message(), "partial svc collection: two: exit status 3");
  EXPECT_EQ(readTestFile(run_.path("out/one.txt")), "first\n");
  EXPECT_EQ(readTestFile(run_.path("out/two.err.txt")),
            "command: tool two\nerror: exit status 3\n");
  EXPECT_EQ(readTestFile(run_.path("out/three.txt")), "\n");
  EXPECT_THAT(backend_.execRequests(),
              ElementsAre("svc: tool one", "svc: tool two", "svc: tool three"));

  // The second run's error is dropped; only the build count is checked after it.
  consumeError(collector.run(cc_));
  EXPECT_EQ(built, 2);
}

// A dump that printed more than the runner keeps is written as far as it
// was kept, marked where it ends, and makes the collector partial; the
// other dumps are unaffected.
TEST_F(ExecDumpCollectorTest, ADumpCutAtTheOutputLimitIsMarkedAndPartial) {
  // 1 MiB kept and 5 MiB dropped, printed in the messages as 1.0 MB and 5.0 MB.
  const OutputTruncation cut{1024 * 1024, 5 * 1024 * 1024};
  auto dumps = [] {
    return std::vector<ExecDumpSpec>{
        {"big.txt", {"tool", "big"}, nullptr},
        {"failed.txt", {"tool", "failed"}, nullptr},
        {"small.txt", {"tool", "small"}, nullptr},
    };
  };
  backend_.setExec("svc", "tool big", {"kept part", Error(), cut});
  // A dump that is both cut and failing records two failures, the truncation first. Its kept
  // output lands under a stdout section of failed.err.txt, still carrying the truncation marker.
  backend_.setExec("svc", "tool failed",
                   {"kept too", makeError("exit status 1"), cut});
  backend_.setExec("svc", "tool small", {"whole", Error()});

  Error err = execDumpCollector("svc-status", "svc", "out", dumps).run(cc_);
  EXPECT_EQ(err.message(),
            "partial svc collection: big.txt: output truncated at 1.0 MB, "
            "5.0 MB more dropped; failed.txt: output truncated at 1.0 MB, "
            "5.0 MB more dropped; failed.txt: exit status 1");
  EXPECT_EQ(readTestFile(run_.path("out/big.txt")),
            "kept part\n[korvalen-collect: output truncated at 1.0 MB, 5.0 MB "
            "more dropped]\n");
  EXPECT_EQ(readTestFile(run_.path("out/failed.err.txt")),
            "command: tool failed\nerror: exit status 1\n\n--- stdout "
            "---\nkept too\n[korvalen-collect: output truncated at 1.0 MB, "
            "5.0 MB more dropped]\n");
  EXPECT_EQ(readTestFile(run_.path("out/small.txt")), "whole\n");
}

// No replicas are scripted for cache, and the skip reason reads "service not deployed".
TEST_F(ExecDumpCollectorTest, SkippedWhenTheServiceIsAbsent) {
  SkipDecision skip = cacheCollector().skip(cc_);
  EXPECT_TRUE(skip.skip);
  EXPECT_EQ(skip.reason, "service not deployed");
  EXPECT_EQ(messageQueueCollector().name, "message-queue-status");
  EXPECT_EQ(cacheCollector().name, "cache-status");
}

// A plain file at the bundle path cache keeps the dump directory from being created. The run then
// ends with a partial error and sends no command.
TEST_F(ExecDumpCollectorTest, UncreatableDirectoryRunsNoDump) {
  testing::writeTestFile(run_.path("cache"), "in the way");
  backend_.setReplicas("cache",
                       std::vector<Replica>{{"cache", "", "kv-cache-1"}});
  Error err = cacheCollector().run(cc_);
  // run_.path just prefixes the bundle directory, so passing "cache: not a directory" yields the
  // path of cache followed by ": not a directory".
  EXPECT_EQ(err.message(),
            "partial cache collection: failed to create cache "
            "directory: mkdir " +
                run_.path("cache: not a directory"));
  EXPECT_TRUE(backend_.execRequests().empty());
}

}  // namespace service_dumps_test
}  // namespace korvalen
