/*
 * Starts a Python test server as a child process whose standard input and output are pipes. It
 * reads the lines the server announces, takes the port from the first one, and stops the server by
 * closing its input and reaping it.
 */
#include "support/script_server.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

extern char** environ;

namespace korvalen::testing {
namespace {

// Reads one byte at a time so nothing past the line feed is consumed. End of file or an error
// returns whatever was read so far, and 256 bytes end an overlong line.
std::string readLine(int fd) {
  std::string line;
  char c = 0;
  while (line.size() < 256) {
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') break;
    line.push_back(c);
  }
  return line;
}

}  // namespace

ScriptServer::ScriptServer(const std::string& script,
                           const std::vector<std::string>& args,
                           std::size_t announced) {
  int in[2];
  int out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe2 failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<std::string> all = {
      "/usr/bin/python3", "-B",
      std::string(KORVALEN_SOURCE_DIR) + "/tests/support/" + script};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const int rc = ::posix_spawn(&pid_, "/usr/bin/python3", &actions, nullptr,
                               argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  input_ = in[1];
  if (rc == 0) {
    for (std::size_t i = 0; i < announced; ++i) {
      announcements_.push_back(readLine(out[0]));
    }
  }
  ::close(out[0]);
  if (rc != 0) {
    pid_ = -1;
    stop();
    throw std::runtime_error("cannot start tests/support/" + script);
  }
  const std::string first = announcements_.empty() ? "" : announcements_[0];
  if (!first.starts_with("PORT ")) {
    stop();
    throw std::runtime_error(script + " did not start: " + first);
  }
  // Example: "PORT 8080" gives 8080.
  port_ = std::stoi(first.substr(5));
}

ScriptServer::~ScriptServer() {
  stop();
}

void ScriptServer::stop() {
  if (input_ >= 0) ::close(input_);  // the server ends with its input
  input_ = -1;
  // A pid_ of -1, left by a failed spawn, skips the wait. Resetting both fields makes a second
  // call do nothing.
  if (pid_ > 0) {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  pid_ = -1;
}

std::string ScriptServer::base() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

}  // namespace korvalen::testing
