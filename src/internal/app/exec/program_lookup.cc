/*
 * Resolves a command name to a program file much as execvp searches PATH, except that only
 * absolute directories are tried, and supplies the PATH to search. findProgram walks the
 * colon-separated list once and tests each candidate with stat and access. programSearchPath falls
 * back to the C library's default search path when PATH is unset.
 */
#include "exec/program_lookup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "exec/start_error.h"

namespace korvalen {
namespace {

// S_ISREG rules out a directory of the same name, even though a directory usually carries execute
// bits; access then checks this process may run the file.
bool isExecutableFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

// Whether the entry exists at all, to tell "not executable" (EACCES) from
// "not there" (ENOENT), as execvp does.
bool exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

Expected<std::string> findProgram(const std::string& name,
                                  std::string_view searchPath) {
  if (name.empty()) return startError(name, ENOENT);
  if (name.find('/') != std::string::npos) return name;
  // Starts as ENOENT and becomes EACCES once any candidate exists but cannot run; a later
  // directory can still supply a hit, and StartError reports both codes as not found.
  int miss = ENOENT;
  while (true) {
    const std::size_t colon = searchPath.find(':');
    const std::string_view directory = searchPath.substr(0, colon);
    // Empty and relative entries are skipped without a check, so "", "." and "bin" never supply a
    // program.
    if (!directory.empty() && directory.front() == '/') {
      std::string candidate(directory);
      // "/usr/bin/" and "/usr/bin" both give "/usr/bin/probe".
      if (candidate.back() != '/') candidate += '/';
      candidate += name;
      if (isExecutableFile(candidate)) return candidate;
      if (exists(candidate)) miss = EACCES;
    }
    // The last entry has no colon after it; a trailing colon leaves one more, empty, entry, which
    // is skipped.
    if (colon == std::string_view::npos) break;
    searchPath.remove_prefix(colon + 1);
  }
  return startError(name, miss);
}

std::string programSearchPath() {
  if (const char* path = std::getenv("PATH")) return path;
  // confstr reports the size including the terminating NUL, or 0 when there is no value; the
  // second call fills the string and the resize drops that NUL.
  const std::size_t size = ::confstr(_CS_PATH, nullptr, 0);
  if (size == 0) return "/bin:/usr/bin";
  std::string path(size, '\0');
  ::confstr(_CS_PATH, path.data(), size);
  path.resize(size - 1);
  return path;
}

}  // namespace korvalen
