// The process-wide structured logger, writing to standard error.
//
// Two forms: text (key=value pairs, or a coloured line on a terminal) and
// JSON (one object per line). Messages and values may carry text from a
// deployment, so the text form shows their control characters as escapes
// (core/control_escape.h) and never passes them to the terminal; the JSON
// form escapes them as JSON does. The threshold is info: debug lines are
// produced by callers and dropped here. Safe to call from several threads.
#pragma once

#include <nlohmann/json.hpp>

#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/error.h"

namespace korvalen::log {

enum class Level { Debug, Info, Warning, Error };
enum class Format { Text, Json };

// Anything nlohmann::json can hold; an Error has its own constructor below.
template <typename T>
concept PlainFieldValue = !std::is_same_v<std::remove_cvref_t<T>, Error>;

// One structured field: key=value in text, a member in JSON. An Error is
// logged as its message.
struct Field {
  template <PlainFieldValue T>
  Field(std::string k, T&& v) : key(std::move(k)), value(std::forward<T>(v)) {}
  Field(std::string k, const Error& err)
      : key(std::move(k)), value(err ? err.message() : std::string()) {}

  std::string key;
  nlohmann::json value;
};

using Fields = std::initializer_list<Field>;

void write(Level level, std::string_view message, Fields fields = {});

inline void debug(std::string_view message, Fields fields = {}) {
  write(Level::Debug, message, fields);
}
inline void info(std::string_view message, Fields fields = {}) {
  write(Level::Info, message, fields);
}
inline void warn(std::string_view message, Fields fields = {}) {
  write(Level::Warning, message, fields);
}
inline void error(std::string_view message, Fields fields = {}) {
  write(Level::Error, message, fields);
}

// Writes `text` as it is (no level, time or escaping: the caller escapes
// what came from outside) to where the log lines go, for a table that
// follows a log line.
void writeText(std::string_view text);

// Chosen once by the configuration overlay. Until then the text form is
// used, and its terminal form shows seconds since start instead of the time.
void configure(Format format);
// The form chosen, for commands whose own output follows it (one JSON
// object per line, say).
Format configuredFormat();

// Redirects output to fd and fixes whether it counts as a terminal; for
// tests and benchmarks. The logger does not close fd.
void setOutputForTesting(int fd, bool terminal);
// Back to the start-up state: text form, standard error.
void resetForTesting();

// The line that write() would produce, without the newline; exposed so the
// formats can be tested without capturing a descriptor.
std::string formatLine(Level level, std::string_view message, Fields fields,
                       Format format, bool terminal, bool fullTimestamp);

}  // namespace korvalen::log
