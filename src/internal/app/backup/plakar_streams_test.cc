/*
 * Runs the Community stream against scripted docker compose commands to check when Neo4j is
 * resumed. The fixture answers every exec and cp with empty output, gives pid 4711, and reports
 * the process as stopped in both state queries, so the stop step succeeds without real processes.
 * Each case reads the dump in four-byte pieces, cancels the run context and closes the stream
 * twice. It then checks that exactly one kill -CONT 4711 was sent, under a context that is not
 * done.
 */
#include "backup/plakar_streams.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "backup/neo4j_stop.h"
#include "support/scripted_ops.h"

namespace korvalen {
namespace plakar_streams_test {

using ::testing::HasSubstr;
using testing::Reply;

const std::vector<std::string> kDump{"neo4j-admin", "database", "dump",
                                     "--to-stdout", "neo4j"};
const std::vector<std::string> kResume{"kill", "-CONT", "4711"};
const std::vector<std::string> kStateOf4711{
    "sh", "-c", "sed -n 's/^State:\t//p' /proc/4711/status"};
// The resume's state check passes the pid as a positional argument and prints "gone" when /proc
// has no entry for it.
const std::vector<std::string> kResumeStateOf4711{
    "sh", "-c",
    "[ -e \"/proc/$1\" ] || { echo gone; exit 0; }; sed -n "
    "'s/^State:\t//p' \"/proc/$1/status\"",
    "sh", "4711"};

// A Community deployment whose Neo4j (pid 4711) freezes as asked and
// stays frozen until it is sent SIGCONT.
class CommunityStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    s_.ops->config().neo4jDatabase = "neo4j";
    testing::scriptDockerProject(*s_.runner, "kv");
    ASSERT_TRUE(s_.ops->ensureBackend().ok());
    // Catch-all for exec in the database service, so commands not scripted below still get empty
    // output.
    s_.runner->onPrefix(
        {"docker", "compose", "-p", "kv", "exec", "-T", "database"}, Reply{""});
    s_.runner->onPrefix({"docker", "compose", "-p", "kv", "cp"}, Reply{""});
    in({"cat", kNeo4jPidFile}, Reply{"4711\n"});
    in({"uname", "-m"}, Reply{"x86_64"});
    // Both state queries report a stopped process, matching the fixture's Neo4j, which freezes as
    // asked and stays frozen until SIGCONT.
    in(kStateOf4711, Reply{"T (stopped)"});
    in(kResumeStateOf4711, Reply{"T (stopped)"});
  }

  void in(const std::vector<std::string>& command, Reply reply) {
    s_.runner->on(testing::composeExec("kv", "database", command),
                  std::move(reply));
  }

  // Counts only the SIGCONT sent to 4711 in the database service and ignores every other call.
  std::vector<testing::Call> resumes() const {
    std::vector<testing::Call> found;
    for (const testing::Call& call : s_.runner->calls()) {
      if (call.argv == testing::composeExec("kv", "database", kResume)) {
        found.push_back(call);
      }
    }
    return found;
  }

  testing::ScriptedOps s_ = testing::makeScriptedOps();
};

Reply failingRead() {
  Reply reply{"DUMP part"};
  // Some data arrives before the read fails, so the reader sees part of the dump and then the
  // error.
  reply.readError = makeError("read error: connection reset");
  return reply;
}

Reply stalling() {
  Reply reply{"DUMP part"};
  // After the partial data nothing more arrives, which leaves the idle limit to end the read.
  reply.stalls = true;
  return reply;
}

// However the stream ends, closing it lets Neo4j go exactly once, and the
// SIGCONT goes under the clean-up's context even when the run's context
// was cancelled first (the Ctrl-C that ended the backup).
TEST_F(CommunityStreamTest, ClosingResumesNeo4jOnceWhateverEndedTheStream) {
  const struct {
    const char* what;
    Reply dump;
    const char* readFailure;  // empty: the dump is read to its end
    Duration idleLimit;
  } cases[] = {
      {"read to the end", Reply{"DUMP whole"}, "", std::chrono::minutes(10)},
      {"a failed read", failingRead(), "read error: connection reset",
       std::chrono::minutes(10)},
      {"cut by the idle limit", stalling(),
       "stream idle timeout after 50ms with no data",
       std::chrono::milliseconds(50)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Calls from the previous case are cleared, so resumes() counts this case only.
    s_.runner->clearCalls();
    in(kDump, c.dump);
    // Short stop limits keep each case fast; only the idle limit differs between cases.
    const BackupTimings timings{
        .neo4jStopLimit = std::chrono::milliseconds(200),
        .neo4jStopPoll = std::chrono::milliseconds(10),
        .streamIdleLimit = c.idleLimit};
    ContextAndCancel run = withCancel(Context::background());
    CleanupGuard cleanup(run.context, timings);
    const StreamRun streams{*s_.ops, run.context, cleanup, timings};
    Expected<DataFunction> open =
        neo4jStreamFactory(streams, "Community", Neo4jBackupMetadata::All);
    ASSERT_TRUE(open.ok()) << open.error().message();
    Expected<std::unique_ptr<ReadCloser>> stream = (*open)();
    ASSERT_TRUE(stream.ok()) << stream.error().message();
    // Opening must not resume: Neo4j has to stay frozen while the dump is read.
    EXPECT_TRUE(resumes().empty()) << "resumed while the dump streams";

    std::string read;
    std::optional<Error> failure;
    // A four-byte buffer makes the ten-byte "DUMP whole" take several reads before the zero-length
    // end.
    char buffer[4];
    while (!failure) {
      Expected<std::size_t> n = (*stream)->read(buffer, sizeof buffer);
      if (!n) {
        failure = n.error();
      } else if (*n == 0) {
        break;
      } else {
        read.append(buffer, *n);
      }
    }
    if (*c.readFailure == '\0') {
      EXPECT_FALSE(failure.has_value()) << failure->message();
      EXPECT_EQ(read, "DUMP whole");
    } else {
      ASSERT_TRUE(failure.has_value());
      EXPECT_THAT(failure->message(), HasSubstr(c.readFailure));
    }
    EXPECT_TRUE(resumes().empty()) << "resumed before the stream was closed";

    // Cancelling first stands in for an interrupted backup, so the resume must still run under the
    // clean-up context.
    run.cancel();
    EXPECT_TRUE((*stream)->close().ok());
    // A second close must also succeed and send no further SIGCONT.
    EXPECT_TRUE((*stream)->close().ok());
    // Releasing the reader must not resume Neo4j again either.
    stream->reset();

    const std::vector<testing::Call> sent = resumes();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_TRUE(sent[0].context.has_value());
    EXPECT_FALSE(sent[0].context->done())
        << "the resume ran under the cancelled run context";
  }
}

}  // namespace plakar_streams_test
}  // namespace korvalen
