// A test server written in Python (tests/support/*.py) that prints
// "PORT <port>" once it listens and runs until its standard input closes,
// so it never outlives the test that started it. Test code only.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace korvalen::testing {

class ScriptServer {
 public:
  // Runs /usr/bin/python3 tests/support/<script> <args...>; throws when it
  // does not report its port.
  ScriptServer(const std::string& script, const std::vector<std::string>& args);
  ~ScriptServer();
  ScriptServer(const ScriptServer&) = delete;
  ScriptServer& operator=(const ScriptServer&) = delete;

  // "http://127.0.0.1:<port>".
  std::string base() const;

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int port_ = 0;
};

}  // namespace korvalen::testing
