/*
 * Keeps a process-wide version setting and derives the revision text from it, falling back to the
 * recorded VCS revision.
 */
#include "config/build_info.h"

namespace korvalen {
namespace {

std::string& versionSetting() {
  static std::string version;
  return version;
}

}  // namespace

void setVersionSetting(std::string version) {
  versionSetting() = std::move(version);
}

std::string buildRevision() {
  return buildRevisionFrom(versionSetting(), recordedVcsInfo());
}

std::string buildRevisionFrom(const std::string& setting, const VcsInfo& vcs) {
  if (!setting.empty()) return setting;
  std::string revision = vcs.revision.empty() ? "<none>" : vcs.revision;
  // Only the exact text "true" marks a dirty tree; "TRUE" does not.
  if (vcs.modified == "true") revision += "-dirty";
  return revision;
}

}  // namespace korvalen
