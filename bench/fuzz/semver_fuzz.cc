// Release versions and their order. The input's lines are three versions;
// their comparison must be an order: reflexive, antisymmetric, transitive,
// with every text that is no version below every version.
#include "fuzz_check.h"
#include "updater/semver.h"

namespace {

int sign(int value) {
  return (value > 0) - (value < 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace korvalen;
  using updater::compareVersions;
  const fuzz::TwoParts first = fuzz::splitAtNewline(fuzz::bytes(data, size));
  const fuzz::TwoParts second = fuzz::splitAtNewline(first.rest);
  const std::string_view versions[] = {first.first, second.first, second.rest};
  for (std::string_view a : versions) {
    FUZZ_CHECK(updater::isValidVersion(a) ==
               updater::parseVersion(a).has_value());
    FUZZ_CHECK(compareVersions(a, a) == 0);
    for (std::string_view b : versions) {
      const int ab = sign(compareVersions(a, b));
      FUZZ_CHECK(ab == -sign(compareVersions(b, a)));
      if (!updater::isValidVersion(a) && updater::isValidVersion(b)) {
        FUZZ_CHECK(ab < 0);
      }
      for (std::string_view c : versions) {
        if (ab <= 0 && compareVersions(b, c) <= 0) {
          FUZZ_CHECK(compareVersions(a, c) <= 0);
        }
      }
    }
  }
  return 0;
}
