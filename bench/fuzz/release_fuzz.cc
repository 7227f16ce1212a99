// A release as the GitHub API describes it, and the choice of its files.
#include <nlohmann/json.hpp>

#include "fuzz_check.h"
#include "updater/release.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace korvalen;
  const nlohmann::json json = nlohmann::json::parse(
      fuzz::bytes(data, size), nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) return 0;
  Expected<updater::Release> release = updater::releaseFromJson(json);
  if (!release) return 0;
  const updater::PlatformTarget target = updater::platformFor(
      "korvalen-collect", updater::buildOs(), updater::buildArch());
  Expected<updater::Asset> binary = updater::selectAsset(target, *release);
  if (binary) FUZZ_CHECK(binary->name == target.assetName);
  Expected<updater::Asset> sums = updater::checksumsAsset(*release);
  if (sums) FUZZ_CHECK(sums->name == "SHA256SUMS");
  return 0;
}
