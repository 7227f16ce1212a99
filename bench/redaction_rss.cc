// Peak memory of redacting a large log as a stream: 1 GiB (or the size
// given in MiB as the first argument) of generated typical log text, or
// with "one-line" as the second argument one line of that size without a
// newline, read through redactStream into a sink that keeps nothing.
// Prints the peak resident set before and after, the bytes, the values
// masked and the throughput.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mask/text_redaction.h"
#include "redaction_log_text.h"

namespace {

long peakRssKiB() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Generates `total` bytes of log text on demand, as a file would give it.
class GeneratedLog : public korvalen::Reader {
 public:
  GeneratedLog(std::uint64_t total, bool oneLine)
      : total_(total), oneLine_(oneLine) {}

  korvalen::Expected<std::size_t> read(char* buffer,
                                       std::size_t size) override {
    std::size_t filled = 0;
    while (filled < size && produced_ < total_) {
      if (at_ == line_.size()) {
        line_ = korvalen::bench::typicalLogLine(next_++);
        if (oneLine_) line_.back() = ' ';
        at_ = 0;
      }
      std::size_t n = std::min({size - filled, line_.size() - at_,
                                static_cast<std::size_t>(total_ - produced_)});
      std::memcpy(buffer + filled, line_.data() + at_, n);
      at_ += n;
      filled += n;
      produced_ += n;
    }
    return filled;
  }

 private:
  std::uint64_t total_;
  bool oneLine_;
  std::uint64_t produced_ = 0;
  std::uint64_t next_ = 0;
  std::string line_;
  std::size_t at_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib =
      argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const bool oneLine = argc > 2 && std::strcmp(argv[2], "one-line") == 0;
  GeneratedLog log(mib * 1024 * 1024, oneLine);
  const long before = peakRssKiB();
  std::uint64_t out = 0;
  const auto start = std::chrono::steady_clock::now();
  korvalen::Expected<korvalen::RedactionCounts> counts =
      korvalen::redactStream(log, [&out](std::string_view piece) {
        out += piece.size();
        return korvalen::Error();
      });
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  if (!counts) {
    std::fprintf(stderr, "%s\n", counts.error().message().c_str());
    return 1;
  }
  std::printf(
      "input %llu MiB%s, output %llu bytes, masked %llu, %.1f MB/s, "
      "peak RSS before %ld KiB, after %ld KiB\n",
      static_cast<unsigned long long>(mib), oneLine ? " (one line)" : "",
      static_cast<unsigned long long>(out),
      static_cast<unsigned long long>(counts->total()),
      static_cast<double>(mib * 1024 * 1024) / seconds / 1e6, before,
      peakRssKiB());
  return 0;
}
