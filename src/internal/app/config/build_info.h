// The build's version text.
#pragma once

#include <string>

namespace korvalen {

// What the build recorded about its source tree (see cmake/version.cmake):
// the git revision (empty outside a checkout) and "true" when the tree had
// local changes.
struct VcsInfo {
  std::string revision;
  std::string modified;
};

const VcsInfo& recordedVcsInfo();

// The version text stamped into the executable; the entry point copies it
// here as its first step.
void setVersionSetting(std::string version);

// The stamped version, else the recorded revision ("<none>" without one)
// with "-dirty" appended for a modified tree.
std::string buildRevision();
std::string buildRevisionFrom(const std::string& versionSetting,
                              const VcsInfo& vcs);

}  // namespace korvalen
