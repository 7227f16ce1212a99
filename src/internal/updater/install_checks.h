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
  // The executable's directory when other users may write to it (group or
  // others write permission without the sticky bit), else empty.
  std::string openDirectory;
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

// The directory of `path` when users other than its owner may create,
// remove or rename files in it: group or others may write and the sticky
// bit is not set. Empty otherwise, also when it cannot be examined.
std::string openDirectoryOf(const std::string& path);

// First match: not a release version, a Homebrew path, a container, else a
// direct install.
InstallMethod detectInstallMethod(const UpdaterSettings& settings,
                                  const std::string& version,
                                  const std::string& executable);

Expected<InstallInspection> inspectInstall(const UpdaterSettings& settings,
                                           const std::string& version);

// Why an update must not run, or empty when it may. A non-empty
// openDirectory (see openDirectoryOf) refuses: another user could swap the
// new executable between its download and its first start as root.
std::string refusalReason(const std::string& version,
                          const std::string& executable, bool writable,
                          const std::string& openDirectory,
                          InstallMethod method);

}  // namespace korvalen::updater
