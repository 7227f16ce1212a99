/*
 * Builds the updater's settings for the running process. The API address comes from the
 * environment reader with trailing slashes trimmed. The executable path, the terminal check and
 * the prompt's input and output are bound to this process.
 */
#include "updater/updater_settings.h"

#include <unistd.h>

#include <cerrno>

#include "core/errno_error.h"

namespace korvalen::updater {
namespace {

Expected<std::string> procSelfExe() {
  std::string path(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  if (n < 0) return fileError("readlink", "/proc/self/exe", errno);
  // readlink neither adds a terminating null nor reports truncation. A result that fills all 4096
  // bytes may be a cut-off path, so it is refused rather than returned.
  if (static_cast<std::size_t>(n) == path.size()) {
    return makeError("readlink /proc/self/exe: path too long");
  }
  path.resize(static_cast<std::size_t>(n));
  return path;
}

}  // namespace

bool defaultIsInteractive() {
  return ::isatty(STDIN_FILENO) == 1;
}

UpdaterSettings defaultUpdaterSettings(EnvironmentReader environment,
                                       std::ostream& out) {
  UpdaterSettings settings;
  std::string apiUrl = environment(kApiUrlVariable);
  while (!apiUrl.empty() && apiUrl.back() == '/') apiUrl.pop_back();
  // An unset variable, or one holding only slashes, trims to empty and keeps the default address.
  if (!apiUrl.empty()) settings.apiBaseUrl = std::move(apiUrl);
  settings.environment = std::move(environment);
  settings.locateExecutable = procSelfExe;
  settings.isInteractive = defaultIsInteractive;
  settings.promptInput = STDIN_FILENO;
  settings.promptOutput = &out;
  return settings;
}

}  // namespace korvalen::updater
