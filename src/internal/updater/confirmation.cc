#include "updater/confirmation.h"

#include <unistd.h>

#include <cerrno>
#include <iostream>

#include "core/ascii_case.h"
#include "core/text_trim.h"

namespace korvalen::updater {
namespace {

// An answer is a word; a longer line is read no further.
constexpr std::size_t kAnswerLimit = 4096;

// One line from fd, up to and including its newline, byte by byte so that
// nothing after the line is taken from a terminal or pipe. Empty when the
// read failed or the input ended before anything came.
std::string readAnswerLine(int fd) {
  std::string line;
  while (line.size() < kAnswerLimit) {
    char c = 0;
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    line.push_back(c);
    if (c == '\n') break;
  }
  return line;
}

}  // namespace

const Error& errCannotPrompt() {
  static const Error error = makeError(
      "cannot prompt for confirmation: re-run with --yes to update "
      "non-interactively");
  return error;
}

Expected<bool> proceed(const UpdaterSettings& settings, bool assumeYes,
                       const std::string& fromVersion,
                       const std::string& toVersion) {
  if (assumeYes) return true;
  if (settings.isInteractive && settings.isInteractive()) {
    return confirm(settings, fromVersion, toVersion);
  }
  return errCannotPrompt();
}

Expected<bool> confirm(const UpdaterSettings& settings,
                       const std::string& fromVersion,
                       const std::string& toVersion) {
  std::ostream& out =
      settings.promptOutput ? *settings.promptOutput : std::cout;
  out << "Update " << fromVersion << " \u2192 " << toVersion
      << "? [y/N]: " << std::flush;
  const std::string answer =
      asciiLower(trimSpace(readAnswerLine(settings.promptInput)));
  return answer == "y" || answer == "yes";
}

}  // namespace korvalen::updater
