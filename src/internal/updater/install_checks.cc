/*
 * Checks the running executable to decide whether self-update may replace it. inspectInstall
 * resolves the executable's real path, probes whether a new file can be created in its directory,
 * notes whether that directory is writable by group or others without a sticky bit, and classifies
 * the install. The classification runs in a fixed order: an invalid version means dev, then a
 * Homebrew path, then a container, else direct. refusalReason turns such an inspection into the
 * message for the user, empty when a direct install may go ahead.
 */
#include "updater/install_checks.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>

#include "updater/semver.h"

namespace korvalen::updater {
namespace {

// The control-group file is a few lines; more is never read.
constexpr std::size_t kCgroupReadLimit = 64 * 1024;

// "/usr/local/bin/k" gives "/usr/local/bin", "/k" gives "/" and a bare "k" gives ".".
std::string directoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Reads at most kCgroupReadLimit bytes, and longer files are cut there. A short file sets only eof
// and fail, not bad, so gcount trims the buffer to what was read; only a hard read error returns
// false.
bool readSmallFile(const std::string& path, std::string& content) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  content.resize(kCgroupReadLimit);
  in.read(content.data(), static_cast<std::streamsize>(content.size()));
  if (in.bad()) return false;
  content.resize(static_cast<std::size_t>(in.gcount()));
  return true;
}

}  // namespace

// A value outside the four cases gives "unknown".
const char* installMethodText(InstallMethod method) {
  switch (method) {
    case InstallMethod::Dev: return "dev";
    case InstallMethod::Homebrew: return "homebrew";
    case InstallMethod::Container: return "container";
    case InstallMethod::Direct: return "direct";
  }
  return "unknown";
}

// realpath follows symlinks, so a link found on the path is judged by the directory of its target.
// If realpath fails, the located path is used as it is; a failed locate is returned as its error.
Expected<std::string> resolveExecutable(const UpdaterSettings& settings) {
  Expected<std::string> located = settings.locateExecutable();
  if (!located) return located.error();
  std::unique_ptr<char, decltype(&::free)> resolved(
      ::realpath(located->c_str(), nullptr), &::free);
  if (!resolved) return located;
  return std::string(resolved.get());
}

bool isHomebrewPath(const std::string& path) {
  // "/Cellar/" anywhere in the path counts, as well as the listed prefixes.
  return path.find("/Cellar/") != std::string::npos ||
         path.starts_with("/opt/homebrew/") ||
         path.starts_with("/usr/local/Cellar/") ||
         path.starts_with("/home/linuxbrew/.linuxbrew/");
}

// An existing marker file is enough. Otherwise the cgroup file must name one of the three
// runtimes; an unreadable file means no container.
bool inContainer(const UpdaterSettings& settings) {
  struct stat info {};
  if (::stat(settings.containerMarker.c_str(), &info) == 0) return true;
  std::string cgroups;
  if (!readSmallFile(settings.cgroupFile, cgroups)) return false;
  return cgroups.find("docker") != std::string::npos ||
         cgroups.find("containerd") != std::string::npos ||
         cgroups.find("kubepods") != std::string::npos;
}

// Creates and removes a uniquely named file beside the executable, so the answer reflects
// everything that decides whether a file can be created there, not only the mode bits.
bool isWritable(const std::string& path) {
  std::string probe = directoryOf(path) + "/.korvalen-update-XXXXXX";
  const int fd = ::mkostemp(probe.data(), O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
}

// Mode 0777 without a sticky bit returns the directory; 1777 returns ""; a directory that cannot
// be stat'ed also returns "".
std::string openDirectoryOf(const std::string& path) {
  const std::string directory = directoryOf(path);
  struct stat info {};
  if (::stat(directory.c_str(), &info) != 0) return "";
  const bool othersWrite = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  const bool sticky = (info.st_mode & S_ISVTX) != 0;
  return othersWrite && !sticky ? directory : "";
}

InstallMethod detectInstallMethod(const UpdaterSettings& settings,
                                  const std::string& version,
                                  const std::string& executable) {
  // An invalid version makes the build dev even when it lives in a Homebrew path or a container.
  if (!isValidVersion(version)) return InstallMethod::Dev;
  if (isHomebrewPath(executable)) return InstallMethod::Homebrew;
  if (inContainer(settings)) return InstallMethod::Container;
  return InstallMethod::Direct;
}

Expected<InstallInspection> inspectInstall(const UpdaterSettings& settings,
                                           const std::string& version) {
  Expected<std::string> executable = resolveExecutable(settings);
  if (!executable) return executable.error();
  InstallInspection inspection;
  inspection.version = version;
  inspection.executable = std::move(*executable);
  inspection.writable = isWritable(inspection.executable);
  inspection.openDirectory = openDirectoryOf(inspection.executable);
  inspection.method =
      detectInstallMethod(settings, version, inspection.executable);
  return inspection;
}

// The method's refusals come first, then the write permission check, then the open directory; ""
// means the update may go ahead.
std::string refusalReason([[maybe_unused]] const std::string& version,
                          const std::string& executable, bool writable,
                          const std::string& openDirectory,
                          InstallMethod method) {
  switch (method) {
    case InstallMethod::Dev:
      return "self-update is only available for released builds (this is a "
             "development build)";
    case InstallMethod::Homebrew:
      return "this binary is managed by Homebrew \u2014 run `brew upgrade "
             "korvalen-backup`";
    case InstallMethod::Container:
      return "running inside a container \u2014 pull a newer image tag instead "
             "of self-updating";
    case InstallMethod::Direct: break;
  }
  if (!writable) {
    return "cannot update " + executable +
           ": permission denied; re-run with elevated privileges";
  }
  if (!openDirectory.empty()) {
    return "cannot update " + executable + ": its directory " + openDirectory +
           " is writable by other users and has no sticky bit, so they could "
           "replace the new executable; remove group and others write "
           "permission from it first";
  }
  return "";
}

}  // namespace korvalen::updater
