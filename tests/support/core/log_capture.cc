/*
 * Redirects the process log, as JSON, into an anonymous in-memory file for as long as a LogCapture
 * lives, then reads it back. lines() rereads the whole file from offset zero on every call and
 * parses each line; messages() filters those lines by level. The destructor resets the log
 * configuration.
 */
#include "support/log_capture.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <sstream>

#include "core/log.h"

namespace korvalen::testing {
namespace {

std::string readWhole(int fd) {
  std::string text;
  char buffer[4096];
  off_t offset = 0;
  for (;;) {
    // pread takes an explicit offset and leaves the file position alone, so the log's appends are
    // unaffected while each read starts over from zero.
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
    // Zero means the end of what has been written so far; an error also ends the read and returns
    // the text collected up to that point.
    if (n <= 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
    offset += n;
  }
}

}  // namespace

LogCapture::LogCapture() : fd_(::memfd_create("log-capture", MFD_CLOEXEC)) {
  EXPECT_TRUE(fd_.valid());
  log::configure(log::Format::Json);
  log::setOutputForTesting(fd_.get(), false);
}

LogCapture::~LogCapture() {
  log::resetForTesting();
}

std::vector<nlohmann::json> LogCapture::lines() const {
  std::vector<nlohmann::json> parsed;
  std::istringstream text(readWhole(fd_.get()));
  for (std::string line; std::getline(text, line);) {
    // The non-throwing parse returns a discarded value instead of throwing, so one bad line is
    // reported and the following lines are still parsed.
    auto json = nlohmann::json::parse(line, nullptr, false);
    EXPECT_FALSE(json.is_discarded()) << "not one JSON object: " << line;
    if (!json.is_discarded()) parsed.push_back(std::move(json));
  }
  return parsed;
}

std::vector<std::string> LogCapture::messages(std::string_view level) const {
  std::vector<std::string> found;
  for (const auto& line : lines()) {
    if (line.value("level", "") == level)
      found.push_back(line.value("msg", ""));
  }
  return found;
}

}  // namespace korvalen::testing
