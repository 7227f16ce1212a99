// A test server written in Python (tests/support/*.py) that prints one or
// more lines once it listens ("PORT <port>" first) and runs until its
// standard input closes, so it never outlives the test that started it.
// Test code only.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace korvalen::testing {

class ScriptServer {
 public:
  // Runs /usr/bin/python3 tests/support/<script> <args...> and reads the
  // `announced` lines it prints once it listens; throws when it cannot be
  // started or its first line is no "PORT <port>".
  ScriptServer(const std::string& script, const std::vector<std::string>& args,
               std::size_t announced = 1);
  ~ScriptServer();
  ScriptServer(const ScriptServer&) = delete;
  ScriptServer& operator=(const ScriptServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>".
  std::string base() const;
  // The lines printed at the start, the "PORT" line first.
  const std::vector<std::string>& announcements() const {
    return announcements_;
  }

 private:
  // Closes the server's input and waits for it to end.
  void stop();

  pid_t pid_ = -1;
  int input_ = -1;
  int port_ = 0;
  std::vector<std::string> announcements_;
};

}  // namespace korvalen::testing
