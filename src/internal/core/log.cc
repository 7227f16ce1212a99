#include "core/log.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <mutex>
#include <vector>

#include "core/control_escape.h"

namespace korvalen::log {
namespace {

// The terminal form counts seconds from here until the log form is
// configured; taken while the program loads so that it means process start
// rather than the first log line.
const std::chrono::steady_clock::time_point processStart =
    std::chrono::steady_clock::now();

struct Sink {
  std::mutex mutex;
  int fd = STDERR_FILENO;
  bool terminal = ::isatty(STDERR_FILENO) == 1;
  Format format = Format::Text;
  bool configured = false;
};

Sink& sink() {
  static Sink instance;
  return instance;
}

std::string_view levelName(Level level) {
  switch (level) {
    case Level::Debug: return "debug";
    case Level::Info: return "info";
    case Level::Warning: return "warning";
    case Level::Error: return "error";
  }
  return "info";
}

std::string_view levelTag(Level level) {
  switch (level) {
    case Level::Debug: return "DEBU";
    case Level::Info: return "INFO";
    case Level::Warning: return "WARN";
    case Level::Error: return "ERRO";
  }
  return "INFO";
}

int levelColour(Level level) {
  switch (level) {
    case Level::Debug: return 37;
    case Level::Info: return 36;
    case Level::Warning: return 33;
    case Level::Error: return 31;
  }
  return 36;
}

// RFC 3339 in local time with a numeric offset, or Z for UTC.
std::string rfc3339Now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
  const long offset = local.tm_gmtoff;
  if (offset == 0) return std::string(stamp) + "Z";
  const long minutes = (offset < 0 ? -offset : offset) / 60;
  return fmt::format("{}{}{:02}:{:02}", stamp, offset < 0 ? '-' : '+',
                     minutes / 60, minutes % 60);
}

bool needsQuoting(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    return !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
             (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
             c == '/' || c == '@' || c == '^' || c == '+');
  });
}

std::string plainValue(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A quoted value is a JSON string: JSON escapes the C0 controls, and
// escapeControlCharacters the DEL and C1 controls that JSON lets through,
// so that no value (container output among them) reaches a terminal raw.
void appendValue(std::string& out, const nlohmann::json& value) {
  std::string text = plainValue(value);
  if (needsQuoting(text)) {
    out += escapeControlCharacters(nlohmann::json(text).dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace));
  } else {
    out += text;
  }
}

// Fields in key order, as both forms print them.
std::vector<const Field*> sortedFields(Fields fields) {
  std::vector<const Field*> sorted;
  for (const Field& f : fields) sorted.push_back(&f);
  std::stable_sort(
      sorted.begin(), sorted.end(),
      [](const Field* a, const Field* b) { return a->key < b->key; });
  return sorted;
}

// A field named like a fixed member keeps its value as "fields.<key>"
// instead of replacing the member.
std::string jsonMemberName(const std::string& key) {
  if (key == "time" || key == "level" || key == "msg") return "fields." + key;
  return key;
}

std::string jsonLine(Level level, std::string_view message, Fields fields) {
  nlohmann::json line = nlohmann::json::object();
  for (const Field& f : fields) line[jsonMemberName(f.key)] = f.value;
  line["time"] = rfc3339Now();
  line["level"] = levelName(level);
  line["msg"] = message;
  return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string keyValueLine(Level level, std::string_view message, Fields fields) {
  std::string out = "time=";
  appendValue(out, rfc3339Now());
  out += " level=";
  out += levelName(level);
  out += " msg=";
  appendValue(out, std::string(message));
  for (const Field* f : sortedFields(fields)) {
    out += ' ';
    out += f->key;
    out += '=';
    appendValue(out, f->value);
  }
  return out;
}

std::string terminalLine(Level level, std::string_view message, Fields fields,
                         bool fullTimestamp) {
  const int colour = levelColour(level);
  std::string stamp;
  if (fullTimestamp) {
    stamp = rfc3339Now();
  } else {
    auto elapsed = std::chrono::steady_clock::now() - processStart;
    stamp = fmt::format(
        "{:04}",
        std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
  }
  // The message is shown unquoted, so its control characters are escaped
  // here: it may carry a container's output.
  std::string out =
      fmt::format("\x1b[{}m{}\x1b[0m[{}] {:<44}", colour, levelTag(level),
                  stamp, escapeControlCharacters(message));
  for (const Field* f : sortedFields(fields)) {
    out += fmt::format(" \x1b[{}m{}\x1b[0m=", colour, f->key);
    appendValue(out, f->value);
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

void writeAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n <= 0) return;  // Nothing sensible to do when stderr is gone.
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

std::string formatLine(Level level, std::string_view message, Fields fields,
                       Format format, bool terminal, bool fullTimestamp) {
  if (format == Format::Json) return jsonLine(level, message, fields);
  if (terminal) return terminalLine(level, message, fields, fullTimestamp);
  return keyValueLine(level, message, fields);
}

void writeText(std::string_view text) {
  Sink& s = sink();
  std::lock_guard lock(s.mutex);
  writeAll(s.fd, std::string(text));
}

void write(Level level, std::string_view message, Fields fields) {
  if (level == Level::Debug) return;  // threshold: info
  Sink& s = sink();
  std::lock_guard lock(s.mutex);
  std::string line =
      formatLine(level, message, fields, s.format, s.terminal, s.configured);
  line += '\n';
  writeAll(s.fd, line);
}

void configure(Format format) {
  Sink& s = sink();
  std::lock_guard lock(s.mutex);
  s.format = format;
  s.configured = true;
}

Format configuredFormat() {
  Sink& s = sink();
  std::lock_guard lock(s.mutex);
  return s.format;
}

void setOutputForTesting(int fd, bool terminal) {
  Sink& s = sink();
  std::lock_guard lock(s.mutex);
  s.fd = fd;
  s.terminal = terminal;
}

void resetForTesting() {
  Sink& s = sink();
  std::lock_guard lock(s.mutex);
  s.fd = STDERR_FILENO;
  s.terminal = ::isatty(STDERR_FILENO) == 1;
  s.format = Format::Text;
  s.configured = false;
}

}  // namespace korvalen::log
