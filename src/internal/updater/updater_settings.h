// What the updater takes from its surroundings, as replaceable values: tests
// point them at a local release server, files of their own and a
// pseudo-terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "core/duration.h"
#include "core/error.h"

namespace korvalen::updater {

// Where the releases are published.
inline constexpr const char* kReleaseOwner = "tavrune";
inline constexpr const char* kReleaseRepository = "korvalen-backup";
inline constexpr const char* kDefaultApiBaseUrl = "https://api.github.com";
// Overrides the API address, for mirrors and tests.
inline constexpr const char* kApiUrlVariable = "KORVALEN_UPDATE_API_URL";

// The value of an environment variable, empty when unset.
using EnvironmentReader = std::function<std::string(const std::string&)>;

struct UpdaterSettings {
  // The GitHub REST API, without a trailing slash.
  std::string apiBaseUrl = kDefaultApiBaseUrl;
  // Bounds every request as a whole, the reading of the body included.
  Duration requestLimit = std::chrono::seconds(30);
  // No release file larger than this is downloaded, whatever size the
  // release lists for it.
  std::uint64_t maxDownloadBytes = std::uint64_t{512} * 1024 * 1024;
  // Read for GITHUB_TOKEN and GH_TOKEN.
  EnvironmentReader environment;
  // The path of the running executable (symbolic links may remain).
  std::function<Expected<std::string>()> locateExecutable;
  // Whether a person can answer the confirmation prompt.
  std::function<bool()> isInteractive;
  // The prompt's answer is read from this descriptor, the question written
  // to the stream.
  int promptInput = 0;
  std::ostream* promptOutput = nullptr;
  // Signs of running inside a container.
  std::string containerMarker = "/.dockerenv";
  std::string cgroupFile = "/proc/1/cgroup";
};

// The running process's view: the executable from /proc/self/exe, standard
// input as the prompt's input (interactive when it is a terminal), `out` as
// its output, and the API address from KORVALEN_UPDATE_API_URL when set.
UpdaterSettings defaultUpdaterSettings(EnvironmentReader environment,
                                       std::ostream& out);

// Whether standard input is a terminal.
bool defaultIsInteractive();

}  // namespace korvalen::updater
