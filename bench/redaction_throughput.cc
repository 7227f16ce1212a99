// Throughput of the text redactor on one core, over typical log text held
// in memory (no file I/O), and over text where every line is a candidate
// (the per-line path's cost).
#include <benchmark/benchmark.h>

#include <string>

#include "mask/text_redaction.h"
#include "redaction_log_text.h"

namespace {

constexpr std::size_t kTextBytes = 64 * 1024 * 1024;
constexpr std::size_t kPieceBytes = 256 * 1024;

std::string typicalText() {
  std::string text;
  text.reserve(kTextBytes + 4096);
  for (std::uint64_t i = 0; text.size() < kTextBytes; ++i) {
    text += korvalen::bench::typicalLogLine(i);
  }
  return text;
}

std::string secretEveryLineText() {
  std::string text;
  text.reserve(kTextBytes + 4096);
  for (std::uint64_t i = 0; text.size() < kTextBytes; ++i) {
    text += "2025-03-14T09:30:05Z DEBUG login user=u" + std::to_string(i) +
            " password=pw-" + std::to_string(i) + " from 10.0.0.7\n";
  }
  return text;
}

void redactInPieces(benchmark::State& state, const std::string& text) {
  std::uint64_t out = 0;
  for (auto _ : state) {
    korvalen::TextRedactor redactor([&out](std::string_view piece) {
      out += piece.size();
      return korvalen::Error();
    });
    for (std::size_t at = 0; at < text.size(); at += kPieceBytes) {
      korvalen::consumeError(
          redactor.write(std::string_view(text).substr(at, kPieceBytes)));
    }
    korvalen::consumeError(redactor.finish());
    benchmark::DoNotOptimize(out);
    state.counters["masked"] = static_cast<double>(redactor.counts().total());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}

void BM_RedactTypicalLog(benchmark::State& state) {
  static const std::string text = typicalText();
  redactInPieces(state, text);
}
BENCHMARK(BM_RedactTypicalLog)->Unit(benchmark::kMillisecond);

void BM_RedactSecretOnEveryLine(benchmark::State& state) {
  static const std::string text = secretEveryLineText();
  redactInPieces(state, text);
}
BENCHMARK(BM_RedactSecretOnEveryLine)->Unit(benchmark::kMillisecond);

}  // namespace
