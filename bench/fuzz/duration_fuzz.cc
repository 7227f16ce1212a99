// Durations in their text form: what parses formats to a text that parses
// back to the same duration.
#include "core/duration.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace korvalen;
  Expected<Duration> parsed = parseDuration(fuzz::bytes(data, size));
  if (!parsed) {
    FUZZ_CHECK(!parsed.error().message().empty());
    return 0;
  }
  Expected<Duration> again = parseDuration(formatDuration(*parsed));
  FUZZ_CHECK(again);
  FUZZ_CHECK(*again == *parsed);
  return 0;
}
