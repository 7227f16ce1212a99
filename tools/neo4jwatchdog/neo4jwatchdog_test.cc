// The stop watchdog as the backup deploys it: the bytes compiled into the
// tool, written to a file and run against a real process and a real pid
// file, natively for amd64 and under qemu-user for arm64.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "embedded/watchdog_executables.h"
#include "support/test_files.h"

// Runs the watchdog executable embedded for each architecture against a real sleeping process, and
// checks its exit statuses, its messages and whether it froze that process. SetUp writes the
// embedded bytes into a temporary directory and makes them executable. When the host machine is a
// different architecture, it records a qemu-user emulator as a prefix, so SetUp must run before
// startWatchdog. Child spawns processes with posix_spawnp and polls them with waitpid,
// processState reads the scheduler state from /proc, and eventually polls a condition. Tests
// expect 0 once the process is frozen, 1 for failures and 2 for usage errors.
extern char** environ;

namespace korvalen {
namespace neo4jwatchdog_test {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Generous bounds for things that take milliseconds, so that a loaded
// machine never fails a test; speed is measured in bench/, not here.
constexpr auto kPatience = 20s;

// A child process the test owns; killed and reaped when it goes.
class Child {
 public:
  // The argv pointers point into the caller's strings and only need to live through the spawn
  // call. fd 2 is opened on stderrPath, truncated, so each child's log starts empty. If the spawn
  // fails, pid_ stays -1, which callers check with ASSERT_GT and which the destructor skips.
  explicit Child(const std::vector<std::string>& argv,
                 const std::string& stderrPath = "/dev/null") {
    std::vector<char*> args;
    for (const std::string& word : argv) {
      args.push_back(const_cast<char*>(word.c_str()));
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, stderrPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // posix_spawnp searches PATH for args[0], so "sleep", "true" and the emulator are resolved by
    // name, and the child gets the test's environment.
    if (::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(),
                       environ) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  // Only children that exitStatus has not yet reaped are killed and waited for, so the test leaves
  // behind no zombie or running sleep. A child that exitStatus saw end is never signalled, because
  // its pid may already be reused.
  ~Child() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::kill(pid_, SIGCONT);
      int ignored;
      ::waitpid(pid_, &ignored, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }

  // The exit status once the child ended, nullopt while it still runs
  // after `patience`.
  std::optional<int> exitStatus(std::chrono::milliseconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!status_) {
      int status = 0;
      pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        // -1 marks death by a signal, which no exit code from 0 to 255 can be confused with.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(5ms);
    }
    return status_;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// The scheduler state letter of a process ('S' sleeping, 'T' stopped).
char processState(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)),
                   std::istreambuf_iterator<char>());
  const std::size_t paren = text.rfind(')');
  return paren == std::string::npos || paren + 2 >= text.size()
             ? '?'
             : text[paren + 2];
}

// Checks once more after the deadline, so a condition that became true during the last sleep still
// counts.
bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return condition();
}

// emulator names the qemu-user program used when the host's uname -m differs from machine.
struct Architecture {
  const char* name;
  WatchdogArchitecture architecture;
  const char* machine;  // uname -m of a host that runs it natively
  const char* emulator;
};

std::ostream& operator<<(std::ostream& out, const Architecture& a) {
  return out << a.name;
}

class WatchdogTest : public ::testing::TestWithParam<Architecture> {
 protected:
  // GTEST_SKIP here skips the test body when a foreign architecture's emulator is missing; failed
  // ASSERTs end SetUp and fail the test.
  void SetUp() override {
    const std::string_view bytes = watchdogExecutable(GetParam().architecture);
    ASSERT_GT(bytes.size(), 0u);
    testing::writeTestFile(executable_, bytes);
    ASSERT_EQ(::chmod(executable_.c_str(), 0755), 0);
    utsname host{};
    ::uname(&host);
    if (std::string(host.machine) != GetParam().machine) {
      const std::string emulator = GetParam().emulator;
      if (!onPath(emulator)) {
        GTEST_SKIP() << emulator << " is not installed";
      }
      prefix_.push_back(emulator);
    }
  }

  // Only these three directories are checked, while Child itself resolves the emulator through
  // PATH.
  static bool onPath(const std::string& program) {
    for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
      if (::access((std::string(dir) + "/" + program).c_str(), X_OK) == 0) {
        return true;
      }
    }
    return false;
  }

  // Yields [emulator] executable args. stderr_ is truncated on every spawn, so errorOutput shows
  // only the latest watchdog.
  std::unique_ptr<Child> startWatchdog(std::vector<std::string> args) {
    std::vector<std::string> argv = prefix_;
    argv.push_back(executable_);
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<Child>(argv, stderr_);
  }

  std::string errorOutput() const { return testing::readFileOrEmpty(stderr_); }

  // dir_ is declared first, so it is constructed before the members whose initializers call
  // dir_.join.
  testing::TempDir dir_;
  std::string executable_ = dir_.join("neo4j_watchdog");
  std::string stderr_ = dir_.join("watchdog.log");
  std::string pidFile_ = dir_.join("neo4j.pid");
  std::string readyFile_ = dir_.join("neo4j_watchdog.ready");
  std::vector<std::string> prefix_;
};

// 2 MiB is 2097152 bytes, and every ELF file begins with 0x7f followed by "ELF".
TEST_P(WatchdogTest, IsAStaticExecutableSmallerThanTwoMebibytes) {
  const std::string_view bytes = watchdogExecutable(GetParam().architecture);
  EXPECT_LT(bytes.size(), 2u * 1024 * 1024);
  EXPECT_EQ(bytes.substr(0, 4),
            "\x7f"
            "ELF");
}

// Deleting and renaming the pid file are both how a clean shutdown ends.
TEST_P(WatchdogTest, FreezesTheProcessWhenThePidFileGoesAndNotBefore) {
  // Each pass starts a fresh sleep and removes the old ready file, so eventually waits for this
  // watchdog's ready file rather than the last one's. The pid is written with a leading space and
  // a trailing newline, so the watchdog has to tolerate surrounding whitespace.
  for (bool rename : {false, true}) {
    SCOPED_TRACE(rename ? "renamed" : "deleted");
    Child neo4j({"sleep", "600"});
    ASSERT_GT(neo4j.pid(), 0);
    testing::writeTestFile(pidFile_, " " + std::to_string(neo4j.pid()) + "\n");
    std::filesystem::remove(readyFile_);

    auto watchdog =
        startWatchdog({"--pid-file", pidFile_, "--ready-file", readyFile_});
    ASSERT_TRUE(eventually([&] { return testing::pathExists(readyFile_); }))
        << errorOutput();
    EXPECT_EQ(testing::readFileOrEmpty(readyFile_), "ready");
    // Gives a watchdog that would act early 200ms to show it, while the pid file still exists.
    std::this_thread::sleep_for(200ms);
    EXPECT_NE(processState(neo4j.pid()), 'T') << "frozen too early";
    EXPECT_FALSE(watchdog->exitStatus(0ms)) << "ended too early";

    if (rename) {
      std::filesystem::rename(pidFile_, pidFile_ + ".old");
    } else {
      std::filesystem::remove(pidFile_);
    }
    EXPECT_EQ(watchdog->exitStatus(kPatience), 0) << errorOutput();
    // Ending with status 0 means frozen: the backup dumps the store right
    // after, so the state is read once, with no second chance.
    EXPECT_EQ(processState(neo4j.pid()), 'T');
    // Succeeding proves the process still exists; resuming it lets the next pass start from a
    // normal state. Removing the renamed file keeps the next pass and later tests from seeing it.
    EXPECT_EQ(::kill(neo4j.pid(), SIGCONT), 0);
    std::filesystem::remove(pidFile_ + ".old");
  }
}

TEST_P(WatchdogTest, WithoutAReadyFileNothingIsWritten) {
  Child neo4j({"sleep", "600"});
  testing::writeTestFile(pidFile_, std::to_string(neo4j.pid()));
  // Uses the single-dash, '=' form of the flag and passes no ready-file flag. Afterwards the
  // directory must hold only the executable and the log, since the pid file is removed and no
  // ready file may appear.
  auto watchdog = startWatchdog({"-pid-file=" + pidFile_});
  std::this_thread::sleep_for(300ms);
  std::filesystem::remove(pidFile_);
  EXPECT_EQ(watchdog->exitStatus(kPatience), 0) << errorOutput();
  EXPECT_EQ(processState(neo4j.pid()), 'T');
  EXPECT_THAT(
      testing::filesIn(dir_.path()),
      ::testing::UnorderedElementsAre("neo4j_watchdog", "watchdog.log"));
  ::kill(neo4j.pid(), SIGCONT);
}

// gone is reaped, so its pid names no child of the test. zombie is never waited for, so it stays a
// zombie until its destructor runs.
TEST_P(WatchdogTest, FailuresEndWithStatusOneAndTouchNothing) {
  Child gone({"true"});
  ASSERT_TRUE(gone.exitStatus(kPatience));
  Child alive({"sleep", "600"});
  // Ended but not reaped: SIGSTOP reaches it without an error, yet it can
  // never show as stopped.
  Child zombie({"true"});
  ASSERT_TRUE(eventually([&] { return processState(zombie.pid()) == 'Z'; }));
  // The test process spawns the watchdog, so this pid is the watchdog's parent pid.
  const std::string parent = std::to_string(::getpid());
  const struct {
    const char* what;
    std::string pidFileContent;  // empty: no pid file
    std::string readyFile;
    std::vector<std::string> extraArgs;
    bool removePidFile;  // once the watchdog is ready
    const char* message;
  } cases[] = {
      {"missing pid file",
       "",
       readyFile_,
       {},
       false,
       "failed to read pid: open "},
      {"no number",
       "12a\n",
       readyFile_,
       {},
       false,
       "failed to read pid: invalid pid in "},
      {"pid 0",
       "0",
       readyFile_,
       {},
       false,
       "failed to read pid: invalid pid in "},
      {"pid 1, the container's init",
       "1",
       readyFile_,
       {},
       false,
       "process id 1 is the container's init"},
      {"its own parent",
       parent,
       readyFile_,
       {},
       false,
       "process id of the watchdog or its parent"},
      {"unwritable ready file",
       "4711",
       dir_.join("missing/dir/ready"),
       {},
       false,
       "watcher error: write ready file: open "},
      {"process already gone",
       std::to_string(gone.pid()),
       readyFile_,
       {},
       true,
       "watcher error: failed to SIGSTOP pid "},
      {"process ended, not yet reaped",
       std::to_string(zombie.pid()),
       readyFile_,
       {},
       true,
       "ended instead of stopping"},
      // A watchdog whose backup died gives up rather than freezing Neo4j
      // at some later shutdown.
      {"deadline passed",
       std::to_string(alive.pid()),
       readyFile_,
       {"--deadline", "1"},
       false,
       "watcher error: no shutdown within the deadline of 1s; pid "},
  };
  // Each case starts without a pid file or ready file; empty content leaves the pid file absent.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(pidFile_);
    std::filesystem::remove(readyFile_);
    if (!c.pidFileContent.empty()) {
      testing::writeTestFile(pidFile_, c.pidFileContent);
    }
    std::vector<std::string> args{"--pid-file", pidFile_, "--ready-file",
                                  c.readyFile};
    args.insert(args.end(), c.extraArgs.begin(), c.extraArgs.end());
    auto watchdog = startWatchdog(args);
    // These cases fail only at the signal, so the pid file is removed after the watchdog reports
    // ready.
    if (c.removePidFile) {
      ASSERT_TRUE(eventually([&] { return testing::pathExists(readyFile_); }));
      std::filesystem::remove(pidFile_);
    }
    EXPECT_EQ(watchdog->exitStatus(kPatience), 1);
    EXPECT_THAT(errorOutput(), HasSubstr(c.message));
    // Each failure line must start with a "YYYY/MM/DD HH:MM:SS " timestamp.
    EXPECT_THAT(errorOutput(),
                ::testing::ContainsRegex("^[0-9]{4}/[0-9]{2}/[0-9]{2} "
                                         "[0-9]{2}:[0-9]{2}:[0-9]{2} "));
    // Failures before readiness must not leave a ready file. The deadline case is left out because
    // it fails after becoming ready.
    if (!c.removePidFile && c.extraArgs.empty()) {
      EXPECT_FALSE(testing::pathExists(readyFile_)) << "never ready";
    }
  }
  // The deadline case must give up without ever stopping alive.
  EXPECT_NE(processState(alive.pid()), 'T') << "signalled after its deadline";
}

// Every case, help included, must print the full usage text on stderr, with each flag's
// description and the pid file default.
TEST_P(WatchdogTest, UsageErrorsEndWithStatusTwoAndHelpWithZero) {
  const struct {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"--no-such-option"}, 2}, {{"--pid-file"}, 2},
      {{"positional"}, 2},       {{"--deadline", "soon"}, 2},
      {{"--deadline=-5"}, 2},    {{"-h"}, 0},
      {{"--help"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    auto watchdog = startWatchdog(c.args);
    EXPECT_EQ(watchdog->exitStatus(kPatience), c.status);
    EXPECT_THAT(errorOutput(), HasSubstr("Usage of "));
    EXPECT_THAT(errorOutput(), HasSubstr("Path to the neo4j pid file (default "
                                         "\"/var/lib/neo4j/run/neo4j.pid\")"));
    EXPECT_THAT(errorOutput(),
                HasSubstr("Optional path to write once watcher is "
                          "initialized"));
    EXPECT_THAT(errorOutput(), HasSubstr("-deadline int"));
  }
}

// Each test runs once per architecture, and the name generator appends "amd64" or "arm64" to the
// test names.
INSTANTIATE_TEST_SUITE_P(
    BothArchitectures, WatchdogTest,
    ::testing::Values(Architecture{"amd64", WatchdogArchitecture::kAmd64,
                                   "x86_64", "qemu-x86_64"},
                      Architecture{"arm64", WatchdogArchitecture::kArm64,
                                   "aarch64", "qemu-aarch64"}),
    [](const ::testing::TestParamInfo<Architecture>& info) {
      return std::string(info.param.name);
    });

}  // namespace neo4jwatchdog_test
}  // namespace korvalen
