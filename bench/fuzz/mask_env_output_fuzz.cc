// `env` output (KEY=VALUE lines) through its mask.
#include "fuzz_check.h"
#include "mask/masking.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace korvalen;
  const std::string_view text = fuzz::bytes(data, size);
  const std::string masked = maskEnvOutput(text);
  if (text.ends_with('\n')) FUZZ_CHECK(masked.ends_with('\n'));
  return 0;
}
