/*
 * Inspects this process's children and the system's process groups through waitpid and /proc.
 * readStat parses the state and group fields of a stat line. liveProcessesInGroup applies it to
 * every numeric /proc entry, and groupEndsWithin polls that scan until the group is empty or the
 * deadline passes. Small helpers parse a leading pid and drain a Reader.
 */
#include "support/process_checks.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <thread>

namespace korvalen::testing {
namespace {

struct StatFields {
  char state = '?';
  pid_t pgid = -1;
};

// /proc/<pid>/stat: "pid (comm) state ppid pgrp ..."; comm may hold spaces
// and parentheses, so parsing starts after the last ')'.
std::optional<StatFields> readStat(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(file, text)) return std::nullopt;
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(text.substr(close + 1));
  StatFields fields;
  pid_t ppid = 0;
  // After the last ')' come state, ppid and pgrp; ppid is read only to step over it.
  rest >> fields.state >> ppid >> fields.pgid;
  return fields;
}

}  // namespace

bool hasNoChildren() {
  // waitpid fails with ECHILD only when there are no children at all. A return of 0 (a running
  // child) or of a pid (a zombie that was just reaped) both mean a child existed.
  return ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD;
}

std::vector<pid_t> liveProcessesInGroup(pid_t pgid) {
  std::vector<pid_t> live;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return live;
  while (dirent* entry = ::readdir(proc)) {
    // atoi returns 0 for names such as "self", so the pid <= 0 check skips every entry that is not
    // a process.
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    auto stat = readStat(pid);
    // A process that exits between readdir and reading its stat yields nullopt and is skipped.
    if (stat && stat->pgid == pgid && stat->state != 'Z') live.push_back(pid);
  }
  ::closedir(proc);
  return live;
}

bool groupEndsWithin(pid_t pgid, Duration timeout) {
  const auto until = Clock::now() + timeout;
  // The first scan happens before the deadline check, so even a zero timeout returns true when the
  // group is already empty. A 100 ms timeout rescans about ten times.
  while (!liveProcessesInGroup(pgid).empty()) {
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::optional<char> processState(pid_t pid) {
  auto stat = readStat(pid);
  if (!stat) return std::nullopt;
  return stat->state;
}

pid_t leadingPid(const std::string& text) {
  std::istringstream words(text);
  long pid = 0;
  // If the text does not start with a number, pid stays 0 and the function returns 0.
  words >> pid;
  return static_cast<pid_t>(pid);
}

std::string readAll(Reader& reader) {
  std::string text;
  char buffer[4096];
  for (;;) {
    Expected<std::size_t> n = reader.read(buffer, sizeof buffer);
    EXPECT_TRUE(n.ok()) << n.error().message();
    // An error and a zero-length read both end the loop, returning whatever was read before.
    if (!n || *n == 0) return text;
    text.append(buffer, *n);
  }
}

}  // namespace korvalen::testing
