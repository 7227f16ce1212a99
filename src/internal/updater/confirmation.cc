#include "updater/confirmation.h"

#include <poll.h>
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
// read failed or the input ended before anything came; ctx's error when
// ctx is cancelled first.
Expected<std::string> readAnswerLine(const Context& ctx, int fd) {
  std::string line;
  pollfd waits[2] = {{fd, POLLIN, 0}, {ctx.cancelFd(), POLLIN, 0}};
  while (line.size() < kAnswerLimit) {
    if (Error err = ctx.err()) return err;
    if (::poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (Error err = ctx.err()) return err;
    if (waits[0].revents == 0) continue;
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
  static const Error error = sentinelError(
      "cannot prompt for confirmation: re-run with --yes to update "
      "non-interactively");
  return error;
}

Expected<bool> proceed(const Context& ctx, const UpdaterSettings& settings,
                       bool assumeYes, const std::string& fromVersion,
                       const std::string& toVersion) {
  if (assumeYes) return true;
  if (settings.isInteractive && settings.isInteractive()) {
    return confirm(ctx, settings, fromVersion, toVersion);
  }
  return errCannotPrompt();
}

Expected<bool> confirm(const Context& ctx, const UpdaterSettings& settings,
                       const std::string& fromVersion,
                       const std::string& toVersion) {
  std::ostream& out =
      settings.promptOutput ? *settings.promptOutput : std::cout;
  out << "Update " << fromVersion << " \u2192 " << toVersion
      << "? [y/N]: " << std::flush;
  Expected<std::string> line = readAnswerLine(ctx, settings.promptInput);
  if (!line) {
    out << "\n" << std::flush;  // the operator's next line starts afresh
    return wrapError(line.error(), "confirmation");
  }
  const std::string answer = asciiLower(trimSpace(*line));
  return answer == "y" || answer == "yes";
}

}  // namespace korvalen::updater
