// How the running copy was installed, and whether replacing it is right.
#pragma once

#include <string>

#include "core/error.h"
#include "updater/updater_settings.h"

namespace korvalen::updater {

enum class InstallMethod { Dev, Homebrew, Container, Direct };

// "dev", "homebrew", "container", "direct".
const char* installMethodText(InstallMethod method);

struct InstallInspection {
  std::string version;
  std::string executable;  // absolute, symbolic links resolved where possible
  bool writable = false;   // a file can be created beside the executable
  InstallMethod method = InstallMethod::Direct;
};

// The executable's path with symbolic links resolved; the unresolved path
// when resolving fails. Only a failing locator is an error.
Expected<std::string> resolveExecutable(const UpdaterSettings& settings);

bool isHomebrewPath(const std::string& path);

// The container marker exists, or the control-group file names docker,
// containerd or kubepods.
bool inContainer(const UpdaterSettings& settings);

// Whether a new file can be created in the directory of `path` (the file
// itself is not tested).
bool isWritable(const std::string& path);

// First match: not a release version, a Homebrew path, a container, else a
// direct install.
InstallMethod detectInstallMethod(const UpdaterSettings& settings,
                                  const std::string& version,
                                  const std::string& executable);

Expected<InstallInspection> inspectInstall(const UpdaterSettings& settings,
                                           const std::string& version);

// Why an update must not run, or empty when it may.
std::string refusalReason(const std::string& version,
                          const std::string& executable, bool writable,
                          InstallMethod method);

}  // namespace korvalen::updater
