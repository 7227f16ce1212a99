/*
 * Tests for install inspection. Each test builds UpdaterSettings whose container marker,
 * control-group file and executable locator point into a TempDir, so detection depends on files
 * the test writes rather than on the machine. The tests call the detection helpers directly, or
 * call inspectInstall and pass its fields to refusalReason, as an update does when it decides
 * whether to run. Two tests depend on the host: the container test with real settings and the
 * writability test. Each of them skips itself when its condition (running in a container, running
 * as root) does not hold.
 */
#include "updater/install_checks.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/test_files.h"

namespace korvalen::updater {
namespace install_checks_test {

using testing::TempDir;
using testing::writeTestFile;

// Settings whose container signs are files of the test's own.
UpdaterSettings hostSettings(const TempDir& dir, const std::string& executable,
                             const std::string& cgroups = "0::/\n") {
  // The marker path is never created here, so that sign stays absent until a test writes the
  // marker itself.
  UpdaterSettings settings;
  settings.containerMarker = dir.join("no-dockerenv");
  settings.cgroupFile = dir.join("cgroup");
  // The default content "0::/" names no container runtime, so fresh settings read as a plain host.
  writeTestFile(settings.cgroupFile, cgroups);
  // The locator ignores the real process and reports the given path, which lets inspectInstall
  // examine files inside the TempDir.
  settings.locateExecutable = [executable]() -> Expected<std::string> {
    return executable;
  };
  return settings;
}

TEST(HomebrewPathTest, RecognisesCellarsAndPrefixes) {
  struct Case {
    std::string path;
    bool homebrew;
  };
  // "/srv/brew/Cellar" counts even outside the usual prefixes, while the last two paths must not
  // match although they contain "homebrew" and "cellar" as text.
  const std::vector<Case> cases = {
      {"/usr/local/Cellar/korvalen-backup/2.3.0/bin/korvalen-collect", true},
      {"/opt/homebrew/bin/korvalen-collect", true},
      {"/home/linuxbrew/.linuxbrew/bin/korvalen-collect", true},
      {"/srv/brew/Cellar/korvalen-backup/bin/korvalen-collect", true},
      {"/usr/local/bin/korvalen-collect", false},
      {"/opt/homebrewer/korvalen-collect", false},
      {"/home/ops/cellar/korvalen-collect", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isHomebrewPath(c.path), c.homebrew) << c.path;
  }
}

TEST(ContainerDetectionTest, MarkerOrControlGroupsTell) {
  TempDir dir;
  struct Case {
    std::string cgroups;
    bool marker;
    bool container;
  };
  // Each row gives cgroup text, whether the marker exists, and the expected answer: a user session
  // scope is a host, while kubepods, docker or containerd in the path each mean a container.
  const std::vector<Case> cases = {
      {"0::/\n", false, false},
      {"0::/user.slice/user-1000.slice/session-2.scope\n", false, false},
      {"0::/\n", true, true},
      {"12:pids:/kubepods/besteffort/pod1234/abcd\n", false, true},
      {"0::/system.slice/docker-4f2a.scope\n", false, true},
      {"0::/system.slice/containerd.service\n", false, true},
  };
  for (const Case& c : cases) {
    UpdaterSettings settings = hostSettings(dir, "/x", c.cgroups);
    if (c.marker) writeTestFile(settings.containerMarker, "");
    EXPECT_EQ(inContainer(settings), c.container) << c.cgroups;
    // All rows share one TempDir, so the marker is removed to keep one row's marker out of the
    // next.
    std::filesystem::remove(settings.containerMarker);
  }
  // A control-group file that cannot be read is no container sign: the check answers false rather
  // than failing.
  UpdaterSettings unreadable = hostSettings(dir, "/x");
  unreadable.cgroupFile = dir.join("missing");
  EXPECT_FALSE(inContainer(unreadable));
  UpdaterSettings directoryMarker = hostSettings(dir, "/x");
  directoryMarker.containerMarker = dir.path();
  EXPECT_TRUE(inContainer(directoryMarker)) << "any kind of file counts";
}

// The machines that run these tests are containers themselves: with the
// real signs, a released build is refused as it would be for an operator.
TEST(ContainerDetectionTest, RefusesARunInThisContainer) {
  UpdaterSettings real;
  if (!inContainer(real)) GTEST_SKIP() << "not running in a container";
  TempDir dir;
  const std::string executable = dir.join("korvalen-collect");
  writeTestFile(executable, "binary");
  real.locateExecutable = [executable]() -> Expected<std::string> {
    return executable;
  };
  Expected<InstallInspection> install = inspectInstall(real, "v2.3.0");
  ASSERT_TRUE(install.ok());
  EXPECT_EQ(install->method, InstallMethod::Container);
  EXPECT_EQ(refusalReason("v2.3.0", install->executable, install->writable,
                          install->openDirectory, install->method),
            "running inside a container \u2014 pull a newer image tag "
            "instead of self-updating");
}

TEST(InstallMethodTest, FirstMatchingRuleWins) {
  TempDir dir;
  // The kubepods cgroup makes the container rule true for every call, so each expectation shows
  // which earlier rule takes precedence: "58272b9" is not a release version and gives Dev even
  // with a Homebrew path, and "v2.3.0" with that path gives Homebrew before Container.
  UpdaterSettings settings = hostSettings(dir, "/x", "0::/kubepods/x\n");
  const std::string brew = "/opt/homebrew/bin/korvalen-collect";
  EXPECT_EQ(detectInstallMethod(settings, "58272b9", brew), InstallMethod::Dev);
  EXPECT_EQ(detectInstallMethod(settings, "v2.3.0", brew),
            InstallMethod::Homebrew);
  EXPECT_EQ(detectInstallMethod(settings, "v2.3.0", "/usr/local/bin/k"),
            InstallMethod::Container);
  // The settings are unchanged, so Direct appears only because the detection reads the rewritten
  // file again.
  writeTestFile(settings.cgroupFile, "0::/\n");
  EXPECT_EQ(detectInstallMethod(settings, "v2.3.0", "/usr/local/bin/k"),
            InstallMethod::Direct);
}

TEST(RefusalReasonTest, TextsInTheirOrder) {
  struct Case {
    InstallMethod method;
    bool writable;
    std::string openDirectory;
    std::string reason;
  };
  const std::string open =
      "cannot update /usr/local/bin/korvalen-collect: its directory "
      "/usr/local/bin is writable by other users and has no sticky bit, so "
      "they could replace the new executable; remove group and others write "
      "permission from it first";
  // Rows follow the rules' precedence: Dev and Container refuse even with an open directory,
  // missing write permission is reported before an open directory, and only a writable Direct
  // install with an empty openDirectory gets no reason.
  const std::vector<Case> cases = {
      {InstallMethod::Dev, false, "/usr/local/bin",
       "self-update is only available for released builds (this is a "
       "development build)"},
      {InstallMethod::Homebrew, false, "",
       "this binary is managed by Homebrew \u2014 run `brew upgrade "
       "korvalen-backup`"},
      {InstallMethod::Container, true, "/usr/local/bin",
       "running inside a container \u2014 pull a newer image tag instead of "
       "self-updating"},
      {InstallMethod::Direct, false, "/usr/local/bin",
       "cannot update /usr/local/bin/korvalen-collect: permission denied; "
       "re-run with elevated privileges"},
      {InstallMethod::Direct, true, "/usr/local/bin", open},
      {InstallMethod::Direct, true, "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(refusalReason("v2.3.0", "/usr/local/bin/korvalen-collect",
                            c.writable, c.openDirectory, c.method),
              c.reason)
        << installMethodText(c.method);
  }
}

// Another user who may write to the directory could swap the downloaded
// file before root runs it; the sticky bit keeps others' hands off files
// they do not own.
TEST(OpenDirectoryTest, OnlyDirectoriesOthersMayChangeAreFound) {
  struct Case {
    mode_t mode;
    bool open;
  };
  // Traced: 0775 lets the group write without a sticky bit, so it is open; 0757 and 0722 let
  // others write; 01777 sets the sticky bit, so even writing by everyone stays closed; 02775 is
  // setgid, not sticky, so group write still counts as open.
  const std::vector<Case> cases = {
      {0755, false},  {0700, false},  {0775, true},
      {0757, true},   {0770, true},   {0722, true},
      {01777, false}, {01775, false}, {02775, true},
  };
  for (const Case& c : cases) {
    // A fresh TempDir per row gives each mode its own bin directory.
    TempDir dir;
    const std::string executable = dir.join("bin/korvalen-collect");
    writeTestFile(executable, "binary");
    ASSERT_EQ(::chmod(dir.join("bin").c_str(), c.mode), 0);
    UpdaterSettings settings = hostSettings(dir, executable);
    Expected<InstallInspection> install = inspectInstall(settings, "v2.3.0");
    ASSERT_TRUE(install.ok());
    // openDirectory is the directory of the resolved executable, so the expectation is built from
    // the canonical path too.
    const std::string bin =
        std::filesystem::canonical(dir.join("bin")).string();
    EXPECT_EQ(install->openDirectory, c.open ? bin : "")
        << fmt::format("{:o}", c.mode);
    const std::string reason =
        refusalReason("v2.3.0", install->executable, install->writable,
                      install->openDirectory, install->method);
    // Only the open-directory part of the reason is checked, since the remaining rules decide the
    // rest of the text.
    EXPECT_EQ(reason.find("its directory " + bin +
                          " is writable by other "
                          "users") != std::string::npos,
              c.open)
        << reason;
  }
}

TEST(ResolveExecutableTest, FollowsLinksAndKeepsAnUnresolvablePath) {
  TempDir dir;
  writeTestFile(dir.join("real/korvalen-collect"), "binary");
  // Two levels of links: "shortcut" goes through the directory link "linked", and the result must
  // name the file under "real".
  std::filesystem::create_directory_symlink(dir.join("real"),
                                            dir.join("linked"));
  std::filesystem::create_symlink(dir.join("linked/korvalen-collect"),
                                  dir.join("shortcut"));
  UpdaterSettings settings = hostSettings(dir, dir.join("shortcut"));
  Expected<std::string> resolved = resolveExecutable(settings);
  ASSERT_TRUE(resolved.ok());
  EXPECT_EQ(*resolved, std::filesystem::canonical(dir.join("real")).string() +
                           "/korvalen-collect");

  // A path that does not exist cannot be resolved and comes back exactly as the locator gave it.
  settings.locateExecutable = []() -> Expected<std::string> {
    return std::string("/nowhere/korvalen-collect");
  };
  EXPECT_EQ(*resolveExecutable(settings), "/nowhere/korvalen-collect");
  // Only a locator failure becomes an error, and its message passes through unchanged.
  settings.locateExecutable = []() -> Expected<std::string> {
    return makeError("no executable path");
  };
  EXPECT_EQ(resolveExecutable(settings).error().message(),
            "no executable path");
}

// Runs body in a child process as the unprivileged user nobody, since root
// may write anywhere; returns the child's exit status.
int runAsNobody(const std::function<int()>& body) {
  // The user change happens only in the forked child; the test process itself stays root.
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Supplementary groups are dropped and setgid runs before setuid, because after the user
    // changes the process may no longer change its group. Exit status 100 marks a failed drop,
    // which the caller's expected 0 turns into a test failure.
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 ||
        ::setuid(65534) != 0) {
      ::_exit(100);
    }
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal yields -1, which the expected status never matches.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(WritabilityTest, ADirectoryWithoutWritePermissionIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to change users";
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);  // nobody may enter, not write
  const std::string executable = dir.join("korvalen-collect");
  writeTestFile(executable, "binary");
  UpdaterSettings settings = hostSettings(dir, executable);

  // As root the probe succeeds, and the file it creates must be gone afterwards, leaving only the
  // cgroup file and the executable.
  EXPECT_TRUE(isWritable(executable)) << "root may write";
  EXPECT_TRUE(testing::filesIn(dir.path()) ==
              (std::vector<std::string>{"cgroup", "korvalen-collect"}))
      << "the probe file is removed";

  // Inside the child, 1 means inspection failed or still reported writable, 2 means a wrong
  // reason, and 0 means the expected refusal.
  const int status = runAsNobody([&settings] {
    Expected<InstallInspection> install = inspectInstall(settings, "v2.3.0");
    if (!install || install->writable) return 1;
    const std::string reason =
        refusalReason("v2.3.0", install->executable, install->writable,
                      install->openDirectory, install->method);
    return reason == "cannot update " + install->executable +
                         ": permission denied; re-run with elevated "
                         "privileges"
               ? 0
               : 2;
  });
  EXPECT_EQ(status, 0);
}

}  // namespace install_checks_test
}  // namespace korvalen::updater
