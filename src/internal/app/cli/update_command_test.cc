// The update command over the updater, in this process, against a release
// server on loopback.
#include "cli/update_command.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <sstream>
#include <thread>

#include "cli/run_command_line.h"
#include "config/build_info.h"
#include "core/log.h"
#include "core/signals.h"
#include "support/log_capture.h"
#include "support/release_server.h"
#include "support/scripted_runner.h"
#include "support/test_files.h"
#include "support/test_ops.h"
#include "updater/release.h"
#include "updater/self_replace.h"

namespace korvalen::cli {
namespace update_command_test {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::ReleaseServer;

// Fixture: one release server for the whole suite and a fresh temporary directory per test,
// holding a fake installed executable with the content "old" and a cgroup file. It also provides
// updater settings that point at all of them.
class UpdateCommandTest : public ::testing::Test {
 protected:
  // Created once for the suite; SetUp clears its request log so each test's request assertions see
  // only its own traffic.
  static void SetUpTestSuite() { server_ = new ReleaseServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    server_->clearRequests();
    installed_ = dir_.join("korvalen-collect");
    testing::writeTestFile(installed_, "old");
    // The cgroup file exists in the temporary directory, while the container marker path below
    // names a file that is never written unless a test creates it.
    testing::writeTestFile(dir_.join("cgroup"), "0::/\n");
  }
  // Clears the version setting so a value set by one test does not reach the next.
  void TearDown() override { setVersionSetting(""); }

  updater::UpdaterSettings settings() const {
    updater::UpdaterSettings s;
    s.apiBaseUrl = server_->base();
    // Every environment variable looks unset to the updater.
    s.environment = [](const std::string&) { return std::string(); };
    const std::string path = installed_;
    s.locateExecutable = [path]() -> Expected<std::string> { return path; };
    s.containerMarker = dir_.join("no-dockerenv");
    s.cgroupFile = dir_.join("cgroup");
    // Non-interactive by default, so without --yes the confirmation cannot be asked.
    s.isInteractive = [] { return false; };
    // Prompt text is captured here so tests can assert what was asked.
    s.promptOutput = &prompt_;
    return s;
  }

  // Publishes the test binary itself as the release asset, with a SHA256SUMS file holding its real
  // digest. Verification therefore passes, and the installed file can be compared with
  // KORVALEN_BINARY.
  void publishWithTrueDigest(const std::string& tag) {
    const std::string program = testing::readTestFile(KORVALEN_BINARY);
    const std::string hex = lowerHex(sha256(program).value());
    const std::string sums = dir_.join("SHA256SUMS");
    testing::writeTestFile(sums, hex + "  korvalen-collect-linux-" +
                                     std::string(updater::buildArch()) + "\n");
    server_->publishRelease(
        tag, {{"korvalen-collect-linux-" + std::string(updater::buildArch()),
               KORVALEN_BINARY},
              {"SHA256SUMS", sums}});
  }

  // Runs `korvalen-collect args...` in this process; returns the status.
  int run(std::vector<const char*> args,
          const updater::UpdaterSettings& updaterSettings) {
    // Prepends the program name as argv[0].
    args.insert(args.begin(), "korvalen-collect");
    // JSON log lines, as the log capture reads them.
    CommandServices services{
        testing::environmentOf({{"KORVALEN_LOG_FORMAT", "json"}}),
        std::make_shared<testing::ScriptedRunner>(), standardBackends(),
        updaterSettings};
    return runCommandLine(static_cast<int>(args.size()), args.data(), services,
                          {out_, err_});
  }

  // Paths the server was asked for, in request order.
  std::vector<std::string> requestedPaths() const {
    std::vector<std::string> paths;
    for (const nlohmann::json& r : server_->requests()) {
      paths.push_back(r["path"]);
    }
    return paths;
  }

  static ReleaseServer* server_;
  testing::TempDir dir_;
  std::string installed_;
  std::ostringstream out_, err_;
  // Mutable because the const settings() hands out its address.
  mutable std::ostringstream prompt_;
};

ReleaseServer* UpdateCommandTest::server_ = nullptr;

// The flag conflict is rejected before any request reaches the server, and UsageOnFailure::Hide
// keeps the usage text off stderr.
TEST_F(UpdateCommandTest, CheckAndYesTogetherFailBeforeAnything) {
  setVersionSetting("v2.3.0");
  testing::LogCapture log;
  EXPECT_EQ(run({"update", "--check", "--yes"}, settings()), 1);
  EXPECT_THAT(log.messages("error"),
              ElementsAre("Command failed: --check and --yes cannot be used "
                          "together"));
  EXPECT_THAT(err_.str(), ::testing::Not(::testing::HasSubstr("Usage")));
  EXPECT_THAT(server_->requests(), IsEmpty());
}

TEST_F(UpdateCommandTest, CheckReportsEachOutcomeAsAnInfoLine) {
  struct Case {
    std::string running;
    std::vector<const char*> args;
    std::string line;
  };
  const std::string page =
      "https://github.com/tavrune/korvalen-backup/releases/tag/";
  // The cases cover a build that is up to date, a newer latest release, an explicit older target
  // (still reported as available), and a non-semver build revision that the check refuses.
  const std::vector<Case> cases = {
      {"v2.3.0", {"update", "--check"}, "already up to date (v2.3.0)"},
      {"v2.2.0",
       {"update", "--check"},
       "update available: v2.2.0 \u2192 v2.3.0 (" + page + "v2.3.0)"},
      {"v2.3.0",
       {"update", "--check", "--version", "v2.1.0"},
       "update available: v2.3.0 \u2192 v2.1.0 (" + page + "v2.1.0)"},
      {"58272b9",
       {"update", "--check"},
       "update check: development build: version cannot be compared against "
       "releases"},
  };
  // The cases expect v2.3.0 to be reported as the latest release.
  server_->publishRelease("v2.1.0", {}, false);
  server_->publishRelease("v2.3.0", {});
  for (const Case& c : cases) {
    setVersionSetting(c.running);
    testing::LogCapture log;
    EXPECT_EQ(run(c.args, settings()), 0) << c.line;
    EXPECT_THAT(log.messages("info"), ElementsAre(c.line));
  }
}

// The target lacks the leading "v" and is rejected as an error even in check mode.
TEST_F(UpdateCommandTest, ABadTargetVersionFailsTheCommand) {
  setVersionSetting("v2.3.0");
  testing::LogCapture log;
  EXPECT_EQ(run({"update", "--check", "--version", "2.3.0"}, settings()), 1);
  EXPECT_THAT(log.messages("error"),
              ElementsAre("Command failed: invalid target version \"2.3.0\": "
                          "expected a semver tag like v1.7.2"));
}

// --yes installs without writing any prompt, and the installed file then equals the published
// binary.
TEST_F(UpdateCommandTest, YesInstallsAndReports) {
  setVersionSetting("v2.3.0");
  publishWithTrueDigest("v2.4.0");
  testing::LogCapture log;
  EXPECT_EQ(run({"update", "--yes"}, settings()), 0) << err_.str();
  EXPECT_THAT(log.messages("info"),
              ElementsAre("updated v2.3.0 \u2192 v2.4.0"));
  EXPECT_EQ(testing::readTestFile(installed_),
            testing::readTestFile(KORVALEN_BINARY));
  EXPECT_EQ(prompt_.str(), "") << "--yes asks nothing";
}

// Creating the container marker makes the updater refuse before any request is made; the reason
// reaches stderr as an "Error:" line and the status is 1.
TEST_F(UpdateCommandTest, ARefusalFailsTheCommandWithItsReason) {
  setVersionSetting("v2.3.0");
  updater::UpdaterSettings s = settings();
  testing::writeTestFile(s.containerMarker, "");
  testing::LogCapture log;
  EXPECT_EQ(run({"update", "--yes"}, s), 1);
  EXPECT_THAT(err_.str(),
              ::testing::HasSubstr("Error: running inside a container \u2014 "
                                   "pull a newer image tag instead of "
                                   "self-updating"));
  EXPECT_THAT(server_->requests(), IsEmpty());
}

// With isInteractive false and no --yes, the release is looked up but nothing is downloaded, and
// the old file stays.
TEST_F(UpdateCommandTest, WithoutTerminalOrYesItCannotAsk) {
  setVersionSetting("v2.3.0");
  publishWithTrueDigest("v2.4.0");
  testing::LogCapture log;
  EXPECT_EQ(run({"update"}, settings()), 1);
  EXPECT_THAT(log.messages("error"),
              ElementsAre("Command failed: cannot prompt for confirmation: "
                          "re-run with --yes to update non-interactively"));
  EXPECT_THAT(requestedPaths(), ElementsAre(testing::kLatestReleasePath))
      << "release and file found, nothing downloaded";
  EXPECT_EQ(testing::readTestFile(installed_), "old");
}

// A declined prompt, answered on a real terminal, ends the command
// successfully; "y" installs.
TEST_F(UpdateCommandTest, TheTerminalAnswerDecides) {
  setVersionSetting("v2.3.0");
  publishWithTrueDigest("v2.4.0");
  struct Case {
    std::string typed;
    std::string line;
    bool replaced;
  };
  const std::vector<Case> cases = {
      {"yep\n", "update cancelled", false},
      {"\n", "update cancelled", false},
      {"y\n", "updated v2.3.0 \u2192 v2.4.0", true},
  };
  for (const Case& c : cases) {
    int master = -1;
    int slave = -1;
    // Each case writes its answer into a fresh pseudo-terminal before the command starts, so the
    // prompt reads it at once; "yep" and an empty line decline, while "y" installs.
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(::write(master, c.typed.data(), c.typed.size()),
              static_cast<ssize_t>(c.typed.size()));
    updater::UpdaterSettings s = settings();
    s.promptInput = slave;
    // The slave end is the prompt's input and counts as interactive because isatty reports it as a
    // terminal.
    s.isInteractive = [slave] { return ::isatty(slave) == 1; };
    prompt_.str("");
    testing::LogCapture log;
    EXPECT_EQ(run({"update"}, s), 0) << c.typed;
    ::close(master);
    ::close(slave);
    EXPECT_THAT(log.messages("info"), ElementsAre(c.line));
    EXPECT_EQ(prompt_.str(), "Update v2.3.0 \u2192 v2.4.0? [y/N]: ");
    EXPECT_EQ(testing::readTestFile(installed_) != "old", c.replaced);
  }
}

// What `run` leaves in the directory of the executable besides it: no
// ".new" or ".old" file.
const std::vector<std::string> kUntouchedDirectory = {"SHA256SUMS", "cgroup",
                                                      "korvalen-collect"};

// Blocks until the server was asked for `path` (at most half a minute).
void awaitRequest(const ReleaseServer& server, const std::string& path) {
  // 3000 rounds of 10 ms each; on timeout the function returns silently and leaves failure to the
  // caller's assertions.
  for (int i = 0; i < 3000; i++) {
    for (const nlohmann::json& request : server.requests()) {
      if (request["path"] == path) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// A stop signal while the server is slow to send the file ends the
// download there and then: the old executable stays, nothing is left
// beside it, and the command says it was interrupted.
TEST_F(UpdateCommandTest, AStopSignalDuringTheDownloadEndsItAndChangesNothing) {
  setVersionSetting("v2.3.0");
  publishWithTrueDigest("v2.4.0");
  const std::string file = "/download/v2.4.0/korvalen-collect-linux-" +
                           std::string(updater::buildArch());
  // The asset route is overridden to stall for five seconds, so the sender thread has time to
  // signal mid-download.
  testing::ServedRoute slow{200, {}, "", KORVALEN_BINARY};
  slow.stallSeconds = 5;  // well within the request limit
  server_->serve(file, slow);
  // Takes a signal that comes when no command runs, which would otherwise
  // end the test binary.
  SignalScope guard(Context::background());
  // Each of the three stop signals must end the download the same way. The request log is cleared
  // so awaitRequest waits for this round's request.
  for (int signo : {SIGINT, SIGTERM, SIGHUP}) {
    server_->clearRequests();
    testing::LogCapture log;
    // Sends the signal to this process once the server has seen the asset request, while the
    // download is stalled.
    std::thread sender([this, &file, signo] {
      awaitRequest(*server_, file);
      ::kill(::getpid(), signo);
    });
    EXPECT_EQ(run({"update", "--yes"}, settings()), 1) << signo;
    sender.join();
    const std::vector<std::string> errors = log.messages("error");
    ASSERT_EQ(errors.size(), 1u) << signo;
    EXPECT_THAT(errors[0],
                ::testing::StartsWith("Command failed: update interrupted: "
                                      "download asset: GET " +
                                      server_->base() + file));
    // The cause ends in the context cancellation, showing that the signal, not a server error,
    // ended the download.
    EXPECT_THAT(errors[0], ::testing::EndsWith(": context canceled"));
    // Compared as a truth value: a failure would print a whole executable.
    EXPECT_TRUE(testing::readTestFile(installed_) == "old") << signo;
    // No temporary file is left beside the executable.
    EXPECT_EQ(testing::filesIn(dir_.path()), kUntouchedDirectory) << signo;
  }
}

// A stop signal at the prompt ends the wait for an answer at once; nothing
// is downloaded.
TEST_F(UpdateCommandTest, AStopSignalAtThePromptEndsTheWait) {
  setVersionSetting("v2.3.0");
  publishWithTrueDigest("v2.4.0");
  // Signals that arrive outside the command's own scope land here instead of terminating the test
  // binary.
  SignalScope guard(Context::background());
  int master = -1;
  int slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  updater::UpdaterSettings s = settings();
  s.promptInput = slave;
  s.isInteractive = [slave] { return ::isatty(slave) == 1; };
  testing::LogCapture log;
  std::atomic<bool> finished = false;
  // Waits for the release lookup, then 200 ms more, so the command is likely blocked at the prompt
  // when the signal is sent.
  std::thread sender([&] {
    awaitRequest(*server_, testing::kLatestReleasePath);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ::kill(::getpid(), SIGINT);
    // Should the signal not end the wait, an answer typed later does.
    for (int i = 0; i < 500 && !finished; i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!finished) {
      EXPECT_EQ(::write(master, "\n", 1), 1);
    }
  });
  const int status = run({"update"}, s);
  // Tells the sender to stop waiting; it is set after run returns, so an early finish skips the
  // fallback answer.
  finished = true;
  sender.join();
  ::close(master);
  ::close(slave);
  EXPECT_EQ(status, 1);
  EXPECT_THAT(log.messages("error"),
              ElementsAre("Command failed: update interrupted: confirmation: "
                          "context canceled"));
  // A newline follows the prompt even though no answer was read.
  EXPECT_EQ(prompt_.str(), "Update v2.3.0 \u2192 v2.4.0? [y/N]: \n");
  // Only the release lookup was requested; no asset was downloaded.
  EXPECT_THAT(requestedPaths(), ElementsAre(testing::kLatestReleasePath));
  EXPECT_TRUE(testing::readTestFile(installed_) == "old");
}

// Once the new executable is in place the update is done, and a signal
// that comes after it does not make it "interrupted". To have the signal
// arrive at that very point, log lines go into a pipe that is full before
// the command starts: the command's first line, written after the
// replacement, waits until the test has sent the signal, seen it taken,
// and begun to read.
TEST_F(UpdateCommandTest, ASignalAfterTheReplacementLeavesTheUpdateDone) {
  setVersionSetting("v2.3.0");
  publishWithTrueDigest("v2.4.0");
  SignalScope guard(Context::background());
  // The pipe is filled until a non-blocking write fails, first with 512-byte writes and then
  // single bytes, so not even one more byte fits.
  int logPipe[2];
  ASSERT_EQ(::pipe2(logPipe, O_CLOEXEC | O_NONBLOCK), 0);
  const std::string filler(512, '\n');
  while (::write(logPipe[1], filler.data(), filler.size()) > 0) {
  }
  while (::write(logPipe[1], "\n", 1) > 0) {
  }
  // With the pipe back in blocking mode, the command's first log write stalls until the reader
  // drains the pipe.
  ASSERT_EQ(::fcntl(logPipe[1], F_SETFL, 0), 0);  // writes block from now on
  // IN_MOVED_TO on the directory reports the new executable being renamed into place under the
  // name korvalen-collect.
  const int watch = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(::inotify_add_watch(watch, dir_.path().c_str(), IN_MOVED_TO), 0);

  std::string logText;
  bool replacedSeen = false;
  std::thread reader([&] {
    pollfd ready{watch, POLLIN, 0};
    // Each poll waits up to 60 s; a timeout or error ends the loop with replacedSeen still false.
    while (!replacedSeen && ::poll(&ready, 1, 60000) == 1) {
      alignas(inotify_event) char events[4096];
      const ssize_t n = ::read(watch, events, sizeof events);
      // inotify events vary in length: each is the fixed header plus len bytes of name, so the
      // offset advances by both.
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        if (event->len > 0 && std::string(event->name) == "korvalen-collect") {
          replacedSeen = true;
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    if (replacedSeen) {
      ::kill(::getpid(), SIGINT);
      // Waits until the signal has cancelled the interruption context, so the signal is known to
      // be taken before the blocked log line is released.
      interruptionContext().waitFor(std::chrono::seconds(10));
    }
    ::fcntl(logPipe[0], F_SETFL, 0);
    char buffer[4096];
    for (ssize_t n; (n = ::read(logPipe[0], buffer, sizeof buffer)) > 0;) {
      logText.append(buffer, static_cast<std::size_t>(n));
    }
  });
  // Log lines go as JSON into the pipe's write end so the reader can parse each message.
  log::configure(log::Format::Json);
  log::setOutputForTesting(logPipe[1], false);
  const int status = run({"update", "--yes"}, settings());
  // The log output is reset before the write end is closed, so no later log line targets the
  // closed descriptor.
  log::resetForTesting();
  ::close(logPipe[1]);
  reader.join();
  ::close(logPipe[0]);
  ::close(watch);

  EXPECT_TRUE(replacedSeen);
  EXPECT_EQ(status, 0) << err_.str();
  std::vector<std::string> messages;
  std::istringstream lines(logText);
  for (std::string line; std::getline(lines, line);) {
    // Blank lines are the filler written before the command ran and are skipped.
    if (!line.empty()) messages.push_back(nlohmann::json::parse(line)["msg"]);
  }
  // Exactly one message and no interruption error: the signal that came after the rename did not
  // turn the finished update into a failure.
  EXPECT_THAT(messages, ElementsAre("updated v2.3.0 \u2192 v2.4.0"));
  EXPECT_TRUE(testing::readTestFile(installed_) ==
              testing::readTestFile(KORVALEN_BINARY));
}

}  // namespace update_command_test
}  // namespace korvalen::cli
