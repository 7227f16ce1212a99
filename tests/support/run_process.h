// Runs a program with a chosen environment and collects what it printed.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace korvalen::testing {

struct ProcessResult {
  int exitStatus = -1;  // -1 when the program did not exit normally
  std::string out;
  std::string err;
};

struct ProcessRequest {
  std::string program;
  std::vector<std::string> args;
  // The child's whole environment, apart from PATH, which is inherited so
  // that the program's own children are found.
  std::map<std::string, std::string> environment;
  std::string workingDir;  // empty: the caller's
};

ProcessResult runProcess(const ProcessRequest& request);

// Runs the korvalen-collect executable under test.
ProcessResult runKorvalen(const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env = {},
                          const std::string& workingDir = "");

// A fresh directory under the system's temporary directory, removed with
// the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace korvalen::testing
