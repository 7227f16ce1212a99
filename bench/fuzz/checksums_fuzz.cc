// A release's SHA256SUMS list.
#include "fuzz_check.h"
#include "updater/checksums.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace korvalen;
  Expected<updater::Checksums> sums =
      updater::parseChecksums(fuzz::bytes(data, size));
  if (!sums) return 0;
  for (const auto& [name, digest] : sums->byFilename) {
    Expected<std::string> found = sums->digestFor(name);
    FUZZ_CHECK(found);
    FUZZ_CHECK(*found == digest);
  }
  return 0;
}
