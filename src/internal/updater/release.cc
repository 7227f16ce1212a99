/*
 * Decodes the JSON of a GitHub release into Release and Asset values and picks the assets an
 * update needs. Each member is read through readMember, which keeps the default for an absent or
 * null member and turns a type mismatch into an error naming that member. Assets are decoded in
 * array order, and the first bad one fails the whole release. selectAsset and checksumsAsset then
 * search that list in the same order and return the first exact name match.
 */
#include "updater/release.h"

#include <cstdint>
#include <limits>
#include <type_traits>

#include "core/quoted_text.h"

namespace korvalen::updater {
namespace {

// The member's value, or the default when the member is absent or null.
template <typename T>
Error readMember(const nlohmann::json& object, const char* key, T& target) {
  const auto member = object.find(key);
  if (member == object.end() || member->is_null()) return Error();
  // The range check applies only to integer targets other than bool; strings and bools go straight
  // to get_to.
  if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
    // A number beyond 64 bits parses as a floating-point value, whose
    // conversion to an integer would be undefined: only whole numbers that
    // fit are taken.
    const bool fits =
        member->is_number_unsigned()
            ? member->template get<std::uint64_t>() <=
                  static_cast<std::uint64_t>(std::numeric_limits<T>::max())
            : member->is_number_integer();
    if (!fits) return errorf("member {}: not a whole number that fits", key);
  }
  // get_to throws on a type mismatch, such as a string where a number belongs; the exception
  // becomes an error naming the member.
  try {
    member->get_to(target);
  } catch (const nlohmann::json::exception& failure) {
    return errorf("member {}: {}", key, failure.what());
  }
  return Error();
}

Expected<Asset> assetFromJson(const nlohmann::json& json) {
  if (!json.is_object()) return makeError("asset is not an object");
  Asset asset;
  if (Error err = readMember(json, "name", asset.name)) return err;
  if (Error err =
          readMember(json, "browser_download_url", asset.browserDownloadUrl)) {
    return err;
  }
  if (Error err = readMember(json, "size", asset.size)) return err;
  return asset;
}

}  // namespace

Expected<Release> releaseFromJson(const nlohmann::json& json) {
  if (!json.is_object()) return makeError("release is not an object");
  Release release;
  if (Error err = readMember(json, "tag_name", release.tagName)) return err;
  if (Error err = readMember(json, "prerelease", release.prerelease)) {
    return err;
  }
  if (Error err = readMember(json, "draft", release.draft)) return err;
  if (Error err = readMember(json, "html_url", release.htmlUrl)) return err;
  const auto assets = json.find("assets");
  // A release whose assets are absent or null decodes with an empty list.
  if (assets == json.end() || assets->is_null()) return release;
  if (!assets->is_array()) return makeError("member assets: not an array");
  for (const nlohmann::json& item : *assets) {
    Expected<Asset> asset = assetFromJson(item);
    // The asset's error is wrapped with "member assets", so the message shows where decoding
    // stopped.
    if (!asset) return wrapError(asset.error(), "member assets");
    release.assets.push_back(std::move(*asset));
  }
  return release;
}

const char* actionText(Action action) {
  switch (action) {
    case Action::Available: return "available";
    case Action::AlreadyCurrent: return "already-current";
    case Action::Refused: return "refused";
    case Action::Updated: return "updated";
  }
  // Reached only for a value outside the enumerators, since every case returns.
  return "unknown";
}

PlatformTarget platformFor(const std::string& binaryName, const std::string& os,
                           const std::string& arch) {
  std::string assetName = binaryName + "-" + os + "-" + arch;
  // Only windows gets a suffix; linux and arm64 give "<binary>-linux-arm64".
  if (os == "windows") assetName += ".exe";
  return {binaryName, os, arch, std::move(assetName)};
}

const char* buildOs() {
  return "linux";
}

const char* buildArch() {
#if defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#else
#error "release files exist for amd64 and arm64 only"
#endif
}

Expected<Asset> selectAsset(const PlatformTarget& target,
                            const Release& release) {
  for (const Asset& asset : release.assets) {
    // The first exact match wins; a name with an extra suffix such as ".tar.gz" does not match.
    if (asset.name == target.assetName) return asset;
  }
  return errorf("no release artifact {} for {}/{} in {}",
                quoteText(target.assetName), target.os, target.arch,
                release.tagName);
}

Expected<Asset> checksumsAsset(const Release& release) {
  for (const Asset& asset : release.assets) {
    if (asset.name == "SHA256SUMS") return asset;
  }
  return errorf("release {} has no SHA256SUMS asset", release.tagName);
}

}  // namespace korvalen::updater
