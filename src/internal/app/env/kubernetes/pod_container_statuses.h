// The containers of one pod, read from its container statuses.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "env/replica.h"

namespace korvalen {

// `output` holds one line per container, its fields separated by tabs:
// name, restart count, ready ("true"/"false"), when its running state
// started, its waiting reason, its terminated reason, and its previous
// instance's terminated reason and exit code; kubectl prints an empty field
// for what the status lacks, or ends the line at the first field missing,
// so trailing fields may be absent. Each line gives a Replica of `service` in
// `pod`, restarted when the count is above 0, with what the status says.
// A line with fewer than two or more than eight fields, or a count that is not
// a decimal integer, is an error, and so is a pod or container name that cannot
// be one file name (they name the replica's files in a bundle); no lines give
// no replicas. An exit code that is not an integer is left out.
Expected<std::vector<Replica>> parsePodContainerStatuses(
    const std::string& service, const std::string& pod,
    std::string_view output);

}  // namespace korvalen
