// Applying flags and KORVALEN_* variables to the configuration.
#pragma once

#include <string>

#include "cli/root_flags.h"
#include "config/configuration.h"
#include "config/environment_lookup.h"
#include "core/log.h"

namespace korvalen::cli {

// For each key that is set (flag given, or variable non-empty), in the
// order project, backup-dir, k8s-namespace, backend, repo, backup-id,
// snapshot, s3-bucket, s3-prefix, s3-endpoint, s3-region: copies its value
// into the configuration. Keys that are not set leave their field alone.
void overlayConfiguration(const RootFlags& flags,
                          const EnvironmentLookup& environment,
                          Configuration& config);

// Exactly "json" selects the JSON form; anything else, "JSON" and the empty
// text included, the text form.
log::Format logFormatFrom(const std::string& value);

}  // namespace korvalen::cli
