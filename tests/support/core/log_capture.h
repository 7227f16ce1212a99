// Capturing the process-wide log in a test.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "core/unique_fd.h"

namespace korvalen::testing {

// While alive, log lines go as JSON into an in-memory file instead of
// standard error.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Every line written so far, parsed; a line that is not valid JSON (two
  // writers interleaved) fails the test.
  std::vector<nlohmann::json> lines() const;

  // The "msg" members of the lines at `level` ("info", "warning", ...).
  std::vector<std::string> messages(std::string_view level) const;

 private:
  UniqueFd fd_;
};

}  // namespace korvalen::testing
