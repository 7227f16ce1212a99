// The containers of one pod, read from its container statuses.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "env/replica.h"

namespace korvalen {

// `output` holds one line per container: its name, white space and its
// restart count. Each gives a Replica of `service` in `pod`, restarted when
// the count is above 0. A line of another shape, or a count that is not a
// decimal integer, is an error, and so is a pod or container name that
// cannot be one file name (they name the replica's files in a bundle); no
// lines give no replicas.
Expected<std::vector<Replica>> parsePodContainerStatuses(
    const std::string& service, const std::string& pod,
    std::string_view output);

}  // namespace korvalen
