#include "collect/dump_truncation.h"

#include <fmt/format.h>

#include <cstdint>
#include <limits>

#include "config/format_bytes.h"
#include "core/log.h"

namespace korvalen {
namespace {

std::int64_t asByteCount(std::uint64_t bytes) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  return bytes > static_cast<std::uint64_t>(kMax)
             ? kMax
             : static_cast<std::int64_t>(bytes);
}

}  // namespace

std::string truncationNote(const OutputTruncation& truncation) {
  return fmt::format("output truncated at {}, {} more dropped",
                     formatBytes(asByteCount(truncation.limit)),
                     formatBytes(asByteCount(truncation.dropped)));
}

void markTruncation(std::string& text, const OutputTruncation& truncation) {
  if (!truncation) return;
  if (!text.empty() && text.back() != '\n') text += '\n';
  text += fmt::format("[korvalen-collect: {}]", truncationNote(truncation));
}

void markTruncatedDump(std::string& stdoutText,
                       const OutputTruncation& stdoutTruncation,
                       std::string& stderrText,
                       const OutputTruncation& stderrTruncation,
                       const std::string& label, PartialFailures& partial) {
  markTruncation(stdoutText, stdoutTruncation);
  markTruncation(stderrText, stderrTruncation);
  if (!stdoutTruncation) return;
  const std::string note = truncationNote(stdoutTruncation);
  log::warn(fmt::format("Output of {} was too large: {}", label, note));
  partial.add(fmt::format("{}: {}", label, note));
}

void markTruncatedDump(SeparateOutput& result, const std::string& label,
                       PartialFailures& partial) {
  markTruncatedDump(result.stdoutText, result.stdoutTruncation,
                    result.stderrText, result.stderrTruncation, label, partial);
}

}  // namespace korvalen
