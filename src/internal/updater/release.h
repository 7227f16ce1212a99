// Releases as the GitHub API describes them, and the choice of the files
// of a release that this build installs.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "core/error.h"

namespace korvalen::updater {

struct Asset {
  std::string name;
  std::string browserDownloadUrl;
  std::int64_t size = 0;  // bounds the download (see downloadLimit)
};

struct Release {
  std::string tagName;
  bool prerelease = false;
  bool draft = false;
  std::string htmlUrl;
  std::vector<Asset> assets;  // in the API's order
};

// Members other than the ones above are ignored; a member of the wrong
// type fails the decoding.
Expected<Release> releaseFromJson(const nlohmann::json& json);

enum class Action { Available, AlreadyCurrent, Refused, Updated };

// "available", "already-current", "refused", "updated".
const char* actionText(Action action);

// The outcome of a check or an update.
struct UpdateResult {
  std::string fromVersion;
  std::string toVersion;  // empty when refused before a release was found
  Action action = Action::Refused;
  std::string refusedReason;  // only with Action::Refused
  std::string detailsUrl;
};

// The release file that fits one platform.
struct PlatformTarget {
  std::string binaryName;
  std::string os;
  std::string arch;
  std::string assetName;  // "<binary>-<os>-<arch>", ".exe" on windows
};

PlatformTarget platformFor(const std::string& binaryName, const std::string& os,
                           const std::string& arch);

// The operating system and architecture of this build, spelled as release
// files spell them ("linux", "amd64").
const char* buildOs();
const char* buildArch();

// The first asset named exactly as the target's file.
Expected<Asset> selectAsset(const PlatformTarget& target,
                            const Release& release);

// The first asset named exactly "SHA256SUMS".
Expected<Asset> checksumsAsset(const Release& release);

}  // namespace korvalen::updater
