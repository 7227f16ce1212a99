// Runs the rules over a bundle and gathers the findings.
#pragma once

#include <cstddef>
#include <vector>

#include "core/error.h"
#include "findings/bundle_source.h"
#include "findings/finding.h"
#include "findings/rule.h"

namespace korvalen {

// The manifest is read whole but only up to this size; a larger one is not
// analysed (it cannot be one the tool wrote).
inline constexpr std::size_t kManifestReadLimit = 16 * 1024 * 1024;

// Every finding of `rules` over the files of `source`, errors first, then
// warnings and notes, each group in bundle path and line order. Files no
// rule names are not read; a file or key a rule expects and the bundle
// lacks (an older bundle, the other flavour) is simply not analysed. A
// read failure of the source (a damaged archive, an entry outside the
// bundle) is returned.
Expected<std::vector<Finding>> findInBundle(BundleSource& source,
                                            const std::vector<Rule>& rules);

// The same with the tool's own rules (findingRules()).
Expected<std::vector<Finding>> findInBundle(BundleSource& source);

}  // namespace korvalen
