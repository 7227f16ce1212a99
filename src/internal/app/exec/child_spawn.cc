#include "exec/child_spawn.h"

#include <fcntl.h>
#include <spawn.h>

#include <csignal>

#include "core/errno_error.h"
#include "exec/program_lookup.h"
#include "exec/start_error.h"

extern char** environ;

namespace korvalen {
namespace {

// posix_spawn's attribute and file-action objects, destroyed on every path.
struct SpawnSetup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  SpawnSetup() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

int connectStream(posix_spawn_file_actions_t* actions, int source, int target,
                  int nullMode) {
  if (source == ChildStdio::kNullDevice) {
    return posix_spawn_file_actions_addopen(actions, target, "/dev/null",
                                            nullMode, 0);
  }
  return posix_spawn_file_actions_adddup2(actions, source, target);
}

int connectStdio(posix_spawn_file_actions_t* actions, const ChildStdio& io) {
  if (int rc = connectStream(actions, io.input, 0, O_RDONLY)) return rc;
  if (int rc = connectStream(actions, io.output, 1, O_WRONLY)) return rc;
  return connectStream(actions, io.errorOutput, 2, O_WRONLY);
}

// A new process group led by the child (pgid 0 = its own pid), an empty
// signal mask (the spawning thread may block signals) and SIGPIPE at its
// default, so that a child is never started with SIGPIPE ignored.
int configureAttributes(posix_spawnattr_t* attr) {
  sigset_t empty;
  sigemptyset(&empty);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  short flags =
      POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (int rc = posix_spawnattr_setflags(attr, flags)) return rc;
  if (int rc = posix_spawnattr_setpgroup(attr, 0)) return rc;
  if (int rc = posix_spawnattr_setsigmask(attr, &empty)) return rc;
  return posix_spawnattr_setsigdefault(attr, &defaults);
}

std::vector<char*> makeArgv(const std::string& name,
                            const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(name.c_str()));
  for (const std::string& arg : args) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);
  return argv;
}

}  // namespace

Expected<pid_t> spawnChild(const std::string& name,
                           const std::vector<std::string>& args,
                           const ChildStdio& stdio) {
  Expected<std::string> program = findProgram(name, programSearchPath());
  if (!program) return program.error();
  SpawnSetup setup;
  if (int rc = configureAttributes(&setup.attr)) {
    return errnoError("posix_spawnattr", rc);
  }
  if (int rc = connectStdio(&setup.actions, stdio)) {
    return errnoError("posix_spawn_file_actions", rc);
  }
  std::vector<char*> argv = makeArgv(name, args);
  pid_t pid = -1;
  // The program was looked up above (findProgram), so posix_spawn runs
  // that very file, and posix_spawnp's search with its working-directory
  // entries is never used. glibc reports a failed exec (not found, not
  // executable) through the return value, so a start failure is known here
  // and nothing is left running.
  if (int rc = posix_spawn(&pid, program->c_str(), &setup.actions, &setup.attr,
                           argv.data(), environ)) {
    return startError(name, rc);
  }
  return pid;
}

}  // namespace korvalen
