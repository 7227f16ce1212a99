#include "collect/dump_files.h"

#include <fmt/format.h>

#include "core/write_file.h"
#include "exec/command_text.h"
#include "mask/masking.h"

namespace korvalen {

Error writeDumpFile(const std::string& path, const std::string& text,
                    const DumpMask& mask) {
  std::string content = mask ? mask(text) : text;
  if (content.empty() || content.back() != '\n') content.push_back('\n');
  Error err = writeWholeFile(path, content, 0644);
  return wrapf(err, "failed to write {}: {}", path, err.message());
}

std::string dumpFailurePath(const std::string& dumpPath) {
  std::string::size_type slash = dumpPath.rfind('/');
  std::string::size_type nameStart = slash == std::string::npos ? 0 : slash + 1;
  std::string::size_type dot = dumpPath.rfind('.');
  if (dot == std::string::npos || dot < nameStart) return dumpPath + ".err.txt";
  return dumpPath.substr(0, dot) + ".err.txt";
}

std::string renderDumpFailure(const Command& command, const Error& error,
                              const std::string& stdoutText,
                              const std::string& stderrText,
                              const DumpMask& mask) {
  auto masked = [&mask](const std::string& text) {
    return mask ? mask(text) : text;
  };
  // The command line, the error and the standard error are free text, not
  // the dump's format: a format mask may read them wrongly (two stderr
  // lines look like one key and value pair to the Redis mask), so the line
  // mask follows it.
  auto maskedText = [&mask](const std::string& text) {
    return mask ? maskLines(mask(text)) : text;
  };
  // One statement each: the command line comes first, also for a mask that
  // records what it saw.
  std::string report =
      fmt::format("command: {}\n", maskedText(joinArgs(command)));
  report += fmt::format("error: {}\n", maskedText(error.message()));
  if (!stderrText.empty()) {
    report += fmt::format("\n--- stderr ---\n{}\n", maskedText(stderrText));
  }
  if (!stdoutText.empty()) {
    report += fmt::format("\n--- stdout ---\n{}\n", masked(stdoutText));
  }
  return report;
}

Error writeDumpFailure(const std::string& dumpPath, const Command& command,
                       const Error& error, const std::string& stdoutText,
                       const std::string& stderrText, const DumpMask& mask) {
  return writeDumpFile(
      dumpFailurePath(dumpPath),
      renderDumpFailure(command, error, stdoutText, stderrText, mask), nullptr);
}

}  // namespace korvalen
