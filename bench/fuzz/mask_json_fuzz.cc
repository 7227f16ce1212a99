// A JSON document through its mask: what parses as JSON comes out as JSON
// again; anything else goes through the line mask.
#include <nlohmann/json.hpp>

#include "fuzz_check.h"
#include "mask/masking.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace korvalen;
  const std::string_view text = fuzz::bytes(data, size);
  const std::string masked = maskJSON(text);
  const nlohmann::json input =
      nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (input.is_discarded()) return 0;
  const nlohmann::json output =
      nlohmann::json::parse(masked, nullptr, /*allow_exceptions=*/false);
  FUZZ_CHECK(!output.is_discarded());
  FUZZ_CHECK(output.type() == input.type());
  return 0;
}
