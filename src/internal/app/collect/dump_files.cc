#include "collect/dump_files.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>

#include "core/errno_error.h"
#include "core/unique_fd.h"
#include "mask/masking.h"

namespace korvalen {
namespace {

constexpr std::string_view kStdoutHeading = "\n--- stdout ---\n";

// A dump or report file written piece by piece: a text of up to the
// output limit is never copied into one text first. Created or truncated,
// never through a link, 0644 before the umask. The first failure stops the
// writing and is what finish() returns.
class DumpFileWriter {
 public:
  explicit DumpFileWriter(std::string path) : path_(std::move(path)) {
    fd_ = UniqueFd(::open(path_.c_str(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                          0644));
    if (!fd_.valid()) error_ = fileError("open", path_, errno);
  }

  void write(std::string_view piece) {
    while (!error_ && !piece.empty()) {
      const ssize_t written = ::write(fd_.get(), piece.data(), piece.size());
      if (written < 0) {
        if (errno != EINTR) error_ = fileError("write", path_, errno);
        continue;
      }
      piece.remove_prefix(static_cast<std::size_t>(written));
    }
  }

  Error finish() {
    // A full disk may show only here; EINTR still closed it.
    if (fd_.valid() && ::close(fd_.release()) != 0 && errno != EINTR &&
        !error_) {
      error_ = fileError("close", path_, errno);
    }
    return wrapf(error_, "failed to write {}", path_);
  }

 private:
  std::string path_;
  UniqueFd fd_;
  Error error_;
};

std::string_view missingNewline(std::string_view text) {
  return text.empty() || text.back() != '\n' ? "\n" : "";
}

// A section of a failure report after the dump's own mask: the text is
// taken by value and replaced by the mask's result, so that a large output
// is held at most twice, and only while that mask runs.
std::string ownMasked(std::string text, const DumpMask& mask) {
  if (mask) text = mask(text);
  return text;
}

// One section of a failure report: the dump's own mask, then the line mask
// whatever the format.
std::string maskReportText(std::string text, const DumpMask& mask) {
  return maskLines(ownMasked(std::move(text), mask));
}

// The report up to its stdout section.
std::string reportHead(const Command& command, const Error& error,
                       std::string_view stderrText, const DumpMask& mask) {
  // One statement each: the command line comes first, also for a mask that
  // records what it saw.
  std::string head = fmt::format(
      "command: {}\n", maskReportText(maskCommandLine(command), mask));
  head += fmt::format("error: {}\n", maskReportText(error.message(), mask));
  if (!stderrText.empty()) {
    head += fmt::format("\n--- stderr ---\n{}\n",
                        maskReportText(std::string(stderrText), mask));
  }
  return head;
}

}  // namespace

Error writeDumpFile(const std::string& path, std::string_view text,
                    const DumpMask& mask) {
  std::string masked;
  if (mask) {
    masked = mask(text);
    text = masked;
  }
  DumpFileWriter file(path);
  file.write(text);
  file.write(missingNewline(text));
  return file.finish();
}

std::string dumpFailurePath(const std::string& dumpPath) {
  std::string::size_type slash = dumpPath.rfind('/');
  std::string::size_type nameStart = slash == std::string::npos ? 0 : slash + 1;
  std::string::size_type dot = dumpPath.rfind('.');
  if (dot == std::string::npos || dot < nameStart) return dumpPath + ".err.txt";
  return dumpPath.substr(0, dot) + ".err.txt";
}

std::string renderDumpFailure(const Command& command, const Error& error,
                              std::string stdoutText,
                              std::string_view stderrText,
                              const DumpMask& mask) {
  std::string report = reportHead(command, error, stderrText, mask);
  if (stdoutText.empty()) return report;
  return fmt::format("{}{}{}\n", report, kStdoutHeading,
                     maskReportText(std::move(stdoutText), mask));
}

Error writeDumpFailure(const std::string& dumpPath, const Command& command,
                       const Error& error, std::string stdoutText,
                       std::string_view stderrText, const DumpMask& mask) {
  DumpFileWriter file(dumpFailurePath(dumpPath));
  file.write(reportHead(command, error, stderrText, mask));
  if (!stdoutText.empty()) {
    file.write(kStdoutHeading);
    // The line mask writes as it goes: the output is held once, or twice
    // while the dump's own mask runs, never also as one masked text.
    maskLinesInPieces(ownMasked(std::move(stdoutText), mask),
                      [&file](std::string_view piece) { file.write(piece); });
    file.write("\n");
  }
  return file.finish();
}

}  // namespace korvalen
