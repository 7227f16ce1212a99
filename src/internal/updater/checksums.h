// The SHA256SUMS list of a release.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"
#include "updater/release.h"
#include "updater/updater_settings.h"

namespace korvalen::updater {

struct Checksums {
  // File name to digest, lower-case hexadecimal as listed.
  std::map<std::string, std::string> byFilename;

  Expected<std::string> digestFor(const std::string& name) const;
};

// Lines of "<digest> <name>" or "<digest> *<name>" as the checksum tools
// write them; fields between the first and the last are ignored, a later
// line for a name replaces an earlier one, blank lines are skipped.
Expected<Checksums> parseChecksums(std::string_view text);

// Downloads and parses the release's checksum list.
Expected<Checksums> fetchChecksums(const Context& ctx,
                                   const UpdaterSettings& settings,
                                   const Asset& asset);

}  // namespace korvalen::updater
