/*
 * Tests collectServiceLogs, writeReplicaLog and the per-service log collectors against a
 * FakeCollectBackend that serves scripted replicas and log streams. Each log is a FakeLog script:
 * content plus optional start, read, wait and close errors, and a chunk size. This drives every
 * way a log copy can end. The checks read the files left under logs/<service>, the recorded log
 * requests (container, tail count, previous flag) and captured warnings. They also check the
 * backend counters, which must show each started stream closed and waited for once, with the
 * fake's misuse flag unset.
 */
#include "collect/service_logs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "collect/bundle_services.h"
#include "config/configuration.h"
#include "env/korvalen_ops.h"
#include "exec/timeout_error.h"
#include "support/fake_collect_backend.h"
#include "support/log_capture.h"
#include "support/test_collect_run.h"
#include "support/test_files.h"

namespace korvalen {
namespace service_logs_test {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::FakeCollectBackend;
using testing::FakeLog;
using ::testing::IsEmpty;
using testing::readTestFile;
using testing::TempDir;

// Every test here uses one fixture bundle; the cases that call writeReplicaLog directly write to
// paths outside logs/.
class ServiceLogsTest : public ::testing::Test {
 protected:
  // run_ is constructed from backend_ and the options, and cc_ from run_, so the members must keep
  // their declared order.
  ServiceLogsTest() : run_(backend_, options()), cc_(run_.cc()) {}

  // logLines of 500 reaches the backend as tail=500 in each recorded request.
  static CollectOptions options() {
    CollectOptions opts;
    opts.logLines = 500;
    return opts;
  }

  std::string logPath(const std::string& service, const std::string& file) {
    return cc_.bundlePath("logs/" + service + "/" + file);
  }

  // commands is the number of log commands that started; each must be closed once and waited for
  // once.
  void expectStreamsHandledOnce(int commands) {
    EXPECT_EQ(backend_.counters().closes, commands);
    EXPECT_EQ(backend_.counters().waits, commands);
    EXPECT_FALSE(backend_.counters().misuse);
  }

  FakeCollectBackend backend_;
  testing::TestCollectRun run_;
  CollectContext& cc_;
};

// Replicas with an empty pod field are labelled by container name alone. None is marked restarted,
// so no previous=1 request is made.
TEST_F(ServiceLogsTest, ComposeReplicasGetOneFileEachAndNoPreviousLog) {
  backend_.setReplicas("task-worker",
                       std::vector<Replica>{{"task-worker", "", "kv-tw-1"},
                                            {"task-worker", "", "kv-tw-2"}});
  backend_.setLog("kv-tw-1", false, {.content = "one\ntwo\n"});
  // Logs are copied byte for byte: "three" stays without a trailing newline.
  backend_.setLog("kv-tw-2", false, {.content = "three"});

  ASSERT_TRUE(collectServiceLogs(cc_, "task-worker").ok());

  EXPECT_THAT(testing::filesIn(cc_.bundlePath("logs/task-worker")),
              ElementsAre("kv-tw-1.log", "kv-tw-2.log"));
  EXPECT_EQ(readTestFile(logPath("task-worker", "kv-tw-1.log")), "one\ntwo\n");
  EXPECT_EQ(readTestFile(logPath("task-worker", "kv-tw-2.log")), "three");
  EXPECT_THAT(backend_.logRequests(),
              ElementsAre("kv-tw-1 tail=500 previous=0",
                          "kv-tw-2 tail=500 previous=0"));
  expectStreamsHandledOnce(2);
}

// srv-0 is alone in its pod and gets the bare pod name. srv-1 holds two containers, so each gets
// pod_container. The restarted srv-0 also gets srv-0.previous.log, requested right after its
// current log.
TEST_F(ServiceLogsTest, PodsAreLabelledAndRestartedOnesKeepTheirPreviousLog) {
  backend_.setReplicas("korvalen-server",
                       std::vector<Replica>{
                           {"korvalen-server", "srv-0", "app", true},
                           {"korvalen-server", "srv-1", "app"},
                           {"korvalen-server", "srv-1", "sidecar"},
                       });
  backend_.setLog("app", false, {.content = "current\n"});
  backend_.setLog("app", true, {.content = "before the crash\n"});

  ASSERT_TRUE(collectServiceLogs(cc_, "korvalen-server").ok());

  EXPECT_THAT(testing::filesIn(cc_.bundlePath("logs/korvalen-server")),
              ElementsAre("srv-0.log", "srv-0.previous.log", "srv-1_app.log",
                          "srv-1_sidecar.log"));
  EXPECT_EQ(readTestFile(logPath("korvalen-server", "srv-0.previous.log")),
            "before the crash\n");
  EXPECT_THAT(
      backend_.logRequests(),
      ElementsAre("app tail=500 previous=0", "app tail=500 previous=1",
                  "app tail=500 previous=0", "sidecar tail=500 previous=0"));
}

// tm-0's previous log fails to start. Its current log is kept, and the one partial failure carries
// the "previous logs unavailable for" prefix and is not a timeout. tm-1 is not restarted, so
// nothing more is asked for it.
TEST_F(ServiceLogsTest, UnreadablePreviousLogKeepsTheCurrentOneAndFails) {
  backend_.setReplicas(
      "task-manager",
      std::vector<Replica>{{"task-manager", "tm-0", "prefect", true},
                           {"task-manager", "tm-1", "prefect", false}});
  backend_.setLog("prefect", false, {.content = "up\n"});
  backend_.setLog("prefect", true,
                  {.startError = makeError("previous terminated container "
                                           "\"prefect\" in pod \"tm-0\" not "
                                           "found")});
  testing::LogCapture log;

  Error err = collectServiceLogs(cc_, "task-manager");

  EXPECT_EQ(err.message(),
            "partial log collection for task-manager: previous logs "
            "unavailable for tm-0.log: failed to start log stream: previous "
            "terminated container \"prefect\" in pod \"tm-0\" not found");
  EXPECT_FALSE(isTimeoutError(err));
  EXPECT_THAT(testing::filesIn(cc_.bundlePath("logs/task-manager")),
              ElementsAre("tm-0.log", "tm-1.log"));
  EXPECT_THAT(log.messages("warning"),
              ElementsAre("Previous logs unavailable for tm-0.log: failed to "
                          "start log stream: previous terminated container "
                          "\"prefect\" in pod \"tm-0\" not found"));
}

// c-0's current log fails after writing "half", which is kept. Its previous log is then never
// requested, although c-0 restarted. The next replica is still collected.
TEST_F(ServiceLogsTest, FailedCurrentLogSkipsThePreviousOneAndOthersGoOn) {
  backend_.setReplicas("cache",
                       std::vector<Replica>{{"cache", "c-0", "redis", true},
                                            {"cache", "c-1", "other", false}});
  backend_.setLog("redis", false,
                  {.content = "half", .waitError = makeError("exit status 1")});
  backend_.setLog("other", false, {.content = "fine\n"});
  testing::LogCapture log;

  Error err = collectServiceLogs(cc_, "cache");

  EXPECT_EQ(err.message(),
            "partial log collection for cache: c-0.log: log command failed: "
            "exit status 1");
  EXPECT_THAT(backend_.logRequests(), ElementsAre("redis tail=500 previous=0",
                                                  "other tail=500 previous=0"));
  EXPECT_EQ(readTestFile(logPath("cache", "c-0.log")), "half");
  EXPECT_EQ(readTestFile(logPath("cache", "c-1.log")), "fine\n");
  EXPECT_THAT(log.messages("warning"),
              ElementsAre("Failed to collect logs for c-0.log: log command "
                          "failed: exit status 1"));
}

// kv-tw-1 never starts, kv-tw-2 times out after output and kv-tw-3 succeeds. The TimeoutError is
// still found inside the combined partial error, so one replica timing out makes the whole
// collector a timeout.
TEST_F(ServiceLogsTest, OneReplicaTimingOutMakesTheWholeCollectorATimeout) {
  backend_.setReplicas("task-worker",
                       std::vector<Replica>{{"task-worker", "", "kv-tw-1"},
                                            {"task-worker", "", "kv-tw-2"},
                                            {"task-worker", "", "kv-tw-3"}});
  backend_.setLog("kv-tw-1", false,
                  {.startError = makeError("exec: \"docker\": not found")});
  backend_.setLog("kv-tw-2", false,
                  {.content = "slow\n", .waitError = timeoutError(300s)});
  backend_.setLog("kv-tw-3", false, {.content = "ok\n"});

  Error err = collectServiceLogs(cc_, "task-worker");

  const TimeoutError* timeout = findError<TimeoutError>(err);
  ASSERT_NE(timeout, nullptr) << err.message();
  EXPECT_EQ(formatCommandTimeout(timeout->timeout()), "300s");
  EXPECT_EQ(err.message(),
            "partial log collection for task-worker: kv-tw-1.log: failed to "
            "start log stream: exec: \"docker\": not found; kv-tw-2.log: log "
            "command failed: timed out after 300s: log command failed: timed "
            "out after 300s");
  EXPECT_EQ(readTestFile(logPath("task-worker", "kv-tw-2.log")), "slow\n");
  EXPECT_EQ(readTestFile(logPath("task-worker", "kv-tw-3.log")), "ok\n");
  // kv-tw-1 failed before any byte, so no file is left for it.
  EXPECT_FALSE(testing::pathExists(logPath("task-worker", "kv-tw-1.log")));
}

// Both failures come before the log directory is made, so no logs directory exists afterwards. An
// empty replica list is an error of its own, not an empty success.
TEST_F(ServiceLogsTest, EnumerationFailuresFailTheCollector) {
  backend_.setReplicas("database", makeError("exit status 1"));
  EXPECT_EQ(collectServiceLogs(cc_, "database").message(),
            "failed to enumerate database replicas: exit status 1");
  EXPECT_EQ(collectServiceLogs(cc_, "cache").message(),
            "no replicas found for service cache");
  EXPECT_FALSE(testing::pathExists(cc_.bundlePath("logs")));
}

// A file at logs makes logs/cache uncreatable. That error is returned whole, not as a partial
// failure, and no log is requested.
TEST_F(ServiceLogsTest, UnwritableLogDirectoryFailsBeforeAnyLogIsRead) {
  testing::writeTestFile(cc_.bundlePath("logs"), "a file, not a directory");
  backend_.setReplicas("cache",
                       std::vector<Replica>{{"cache", "", "kv-cache-1"}});
  Error err = collectServiceLogs(cc_, "cache");
  EXPECT_EQ(err.message(), "failed to create log directory " +
                               cc_.bundlePath("logs/cache") + ": mkdir " +
                               cc_.bundlePath("logs") + ": not a directory");
  EXPECT_THAT(backend_.logRequests(), IsEmpty());
}

// One log command's outcome, as writeReplicaLog reports it and leaves the
// file.
struct ReplicaLogCase {
  // Printed through SCOPED_TRACE so a failing expectation names its case.
  const char* name;
  // The scripted start, content and errors of the single log command.
  FakeLog log;
  const char* error;     // empty: success; "{path}" stands for the file
  const char* fileText;  // nullptr: no file
};

// Each case gets its own backend and first removes the file, because writeReplicaLog refuses a
// path that already exists.
TEST_F(ServiceLogsTest, WriteReplicaLogOutcomes) {
  const Error exit1 = makeError("exit status 1");
  const Error readBroken = makeError("read |0: input/output error");
  // Together the cases trace the file rule: a failure after bytes were written keeps the file, a
  // failure with zero bytes written removes it, and a clean empty log leaves an empty file. A read
  // error outranks a wait error, and a failing stream close alone is only logged.
  const ReplicaLogCase cases[] = {
      {"whole log", {.content = "a\nb\n"}, "", "a\nb\n"},
      {"empty log is an empty file", {}, "", ""},
      {"fails after output keeps the partial file",
       {.content = "a\nb\n", .waitError = exit1},
       "log command failed: exit status 1",
       "a\nb\n"},
      {"fails before output leaves no file",
       {.waitError = exit1},
       "log command failed: exit status 1",
       nullptr},
      {"broken stream keeps what came",
       {.content = "a\n", .readError = readBroken},
       "failed to stream logs to {path}: read |0: input/output error",
       "a\n"},
      {"copy error wins over the wait error",
       {.content = "", .readError = readBroken, .waitError = exit1},
       "failed to stream logs to {path}: read |0: input/output error",
       nullptr},
      {"stream close failure is only logged",
       {.content = "a\n", .closeError = makeError("close |0: bad fd")},
       "",
       "a\n"},
      {"start failure runs nothing",
       {.startError = makeError("exec: \"docker\": not found")},
       "failed to start log stream: exec: \"docker\": not found",
       nullptr},
  };
  const Replica replica{"cache", "", "kv-cache-1"};
  for (const ReplicaLogCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCollectBackend backend;
    backend.setLog("kv-cache-1", false, c.log);
    const std::string path = run_.path("replica.log");
    std::filesystem::remove(path);

    Error err = writeReplicaLog(backend, replica, 7, false, path);

    std::string expected = c.error;
    // The path is known only at run time, so the {path} placeholder is replaced by hand; 6 is its
    // length.
    if (auto at = expected.find("{path}"); at != std::string::npos) {
      expected.replace(at, 6, path);
    }
    EXPECT_EQ(err.message(), expected);
    if (c.fileText == nullptr) {
      EXPECT_FALSE(testing::pathExists(path));
    } else {
      ASSERT_TRUE(testing::pathExists(path));
      EXPECT_EQ(readTestFile(path), c.fileText);
    }
    // A start failure leaves no stream, so nothing is closed or waited for. Every other case must
    // close and wait exactly once.
    int started = c.log.startError ? 0 : 1;
    EXPECT_EQ(backend.counters().closes, started);
    EXPECT_EQ(backend.counters().waits, started);
    EXPECT_FALSE(backend.counters().misuse);
  }
}

TEST_F(ServiceLogsTest, LogFileIsCreatedForEveryoneBeforeTheUmask) {
  // The umask can only be read by setting it, so it is set to 0 and restored at once. The file
  // mode must be 0666 with the umask bits cleared, e.g. 0644 under umask 022.
  const mode_t umask = ::umask(0);
  ::umask(umask);
  backend_.setLog("kv-cache-1", false, {.content = "x\n"});
  const std::string path = run_.path("mode.log");
  ASSERT_TRUE(
      writeReplicaLog(backend_, {"cache", "", "kv-cache-1"}, 1, false, path)
          .ok());
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0666 & ~umask);
}

// A log file is always new: whatever is at its name (an earlier file, a
// link to somewhere else) stays as it is, and the log is not written.
TEST_F(ServiceLogsTest, WhatIsAtTheFileNameIsNeverWrittenThrough) {
  // Three names already taken: a regular file, a link to an existing file and a link to nothing.
  // Each must fail with "file exists" and leave its target as it was. The dangling link must not
  // create nothing-yet.
  const std::string elsewhere = run_.path("elsewhere.txt");
  testing::writeTestFile(elsewhere, "not a log\n");
  const std::string file = run_.path("again.log");
  testing::writeTestFile(file, "an older log\n");
  const std::string link = run_.path("link.log");
  ASSERT_EQ(::symlink(elsewhere.c_str(), link.c_str()), 0);
  const std::string dangling = run_.path("dangling.log");
  ASSERT_EQ(::symlink(run_.path("nothing-yet").c_str(), dangling.c_str()), 0);
  backend_.setLog("kv-cache-1", false, {.content = "new\n"});
  testing::LogCapture log;

  for (const std::string& path : {file, link, dangling}) {
    Error err =
        writeReplicaLog(backend_, {"cache", "", "kv-cache-1"}, 1, false, path);
    EXPECT_EQ(err.message(), "failed to create log file " + path + ": open " +
                                 path + ": file exists");
  }
  EXPECT_EQ(readTestFile(file), "an older log\n");
  EXPECT_EQ(readTestFile(elsewhere), "not a log\n");
  EXPECT_FALSE(testing::pathExists(run_.path("nothing-yet")));
  EXPECT_EQ(std::filesystem::read_symlink(link), elsewhere);
  // The log command started three times and no file was made, yet each stream was still closed and
  // waited for.
  expectStreamsHandledOnce(3);
}

// Container and pod names come from the deployment: one that is not a
// single file name is refused for its replica alone, and the others are
// collected.
TEST_F(ServiceLogsTest, ReplicaNamesThatAreNoFileNameAreRefusedOneByOne) {
  // The refused labels are a container name with slashes, a pod named "..", an empty container
  // name and a pod name with a slash. The restarted pod/x replica is refused before its previous
  // log too.
  backend_.setReplicas(
      "korvalen-server",
      std::vector<Replica>{{"korvalen-server", "", "../../../escaped"},
                           {"korvalen-server", "", "kv-server-1"},
                           {"korvalen-server", "..", "app"},
                           {"korvalen-server", "", ""},
                           {"korvalen-server", "pod/x", "app", true}});
  backend_.setLog("kv-server-1", false, {.content = "fine\n"});
  // A log is scripted for the escaping name only so that requesting it would show up; it must
  // never be requested.
  backend_.setLog("../../../escaped", false, {.content = "outside\n"});
  testing::LogCapture log;

  Error err = collectServiceLogs(cc_, "korvalen-server");

  EXPECT_EQ(err.message(),
            "partial log collection for korvalen-server: unsafe file name "
            "\"../../../escaped\": holds a \"/\"; unsafe file name \"..\": "
            "names a directory itself; unsafe file name \"\": empty; unsafe "
            "file name \"pod/x\": holds a \"/\"");
  EXPECT_THAT(testing::filesIn(cc_.bundlePath("logs/korvalen-server")),
              ElementsAre("kv-server-1.log"));
  EXPECT_THAT(run_.files(),
              ElementsAre("logs/korvalen-server/kv-server-1.log"));
  // Nothing was written outside the bundle through the "../" container name.
  EXPECT_FALSE(testing::pathExists(run_.bundleDir() + "/../escaped.log"));
  EXPECT_THAT(backend_.logRequests(),
              ElementsAre("kv-server-1 tail=500 previous=0"));
  // One warning per refused replica.
  EXPECT_EQ(log.messages("warning").size(), 4u);
}

// The file cannot be created because its directory is missing. The 1 MiB of output is never read
// (reads stays 0), yet the stream is still closed and waited for.
TEST_F(ServiceLogsTest, UncreatableFileStillEndsTheCommand) {
  backend_.setLog("kv-cache-1", false, {.content = std::string(1 << 20, 'x')});
  const std::string path = run_.path("missing/dir/x.log");
  testing::LogCapture log;
  Error err =
      writeReplicaLog(backend_, {"cache", "", "kv-cache-1"}, 1, false, path);
  EXPECT_EQ(err.message(), "failed to create log file " + path + ": open " +
                               path + ": no such file or directory");
  expectStreamsHandledOnce(1);
  EXPECT_EQ(backend_.counters().reads, 0);
}

// About 8 MiB served in 1 MiB chunks must arrive intact while no single read exceeds 64 KiB. That
// means at least 128 reads, above the 100 checked.
TEST_F(ServiceLogsTest, LargeLogsAreCopiedThroughABoundedBuffer) {
  std::string big;
  // Each line is about 190 bytes; the loop stops once the total reaches 8 MiB.
  for (int i = 0; big.size() < (8u << 20); ++i) {
    big += "line " + std::to_string(i) + " " + std::string(180, 'y') + "\n";
  }
  backend_.setLog("kv-cache-1", false, {.content = big, .chunkSize = 1 << 20});
  const std::string path = run_.path("big.log");
  ASSERT_TRUE(writeReplicaLog(backend_, {"cache", "", "kv-cache-1"}, 100000,
                              false, path)
                  .ok());
  EXPECT_EQ(readTestFile(path), big);
  EXPECT_LE(backend_.counters().largestRead, 64u * 1024);
  EXPECT_GT(backend_.counters().reads, 100);
}

// Names follow kBundleServices with the logs/ prefix, and each collector has both a skip and a run
// function.
TEST(ServiceLogCollectorsTest, OneCollectorPerBundleServiceInTableOrder) {
  std::vector<std::string> names;
  for (const Collector& collector : serviceLogCollectors()) {
    names.push_back(collector.name);
    EXPECT_TRUE(collector.skip) << collector.name;
    EXPECT_TRUE(collector.run) << collector.name;
  }
  EXPECT_THAT(
      names,
      ElementsAre("logs/korvalen-server", "logs/task-worker", "logs/database",
                  "logs/message-queue", "logs/cache", "logs/task-manager",
                  "logs/task-manager-db", "logs/task-manager-background-svc"));
}

// task-manager-db has no replicas scripted and is skipped. A lookup error, as for database, does
// not skip; the error is left for the run to report.
TEST_F(ServiceLogsTest, CollectorIsSkippedOnlyWhenTheServiceHasNoContainer) {
  backend_.setReplicas("cache",
                       std::vector<Replica>{{"cache", "", "kv-cache-1"}});
  backend_.setReplicas("database", makeError("exit status 1"));
  Collector absent = serviceLogCollector("task-manager-db");
  SkipDecision skip = absent.skip(cc_);
  EXPECT_TRUE(skip.skip);
  EXPECT_EQ(skip.reason, "service not deployed");
  EXPECT_FALSE(serviceLogCollector("cache").skip(cc_).skip);
  EXPECT_FALSE(serviceLogCollector("database").skip(cc_).skip);

  backend_.setLog("kv-cache-1", false, {.content = "c\n"});
  Collector cache = serviceLogCollector("cache");
  EXPECT_EQ(cache.name, "logs/cache");
  // The run goes through the same path as collectServiceLogs and writes logs/cache/kv-cache-1.log.
  ASSERT_TRUE(cache.run(cc_).ok());
  EXPECT_EQ(readTestFile(logPath("cache", "kv-cache-1.log")), "c\n");
}

}  // namespace service_logs_test
}  // namespace korvalen
