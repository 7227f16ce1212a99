// Erlang terms (`rabbitmqctl status` / `environment`) through their mask.
#include "fuzz_check.h"
#include "mask/masking.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace korvalen;
  (void)maskErlangConfig(fuzz::bytes(data, size));
  return 0;
}
