// Writing a snapshot's files back into a directory.
#pragma once

#include <string>
#include <vector>

#include "snapshot/repository_state.h"

namespace korvalen::snapshot {

// Writes every file of `snapshot` under `dir` (made, owner-only, when
// absent): directories 0700, files 0600, each created new and never
// through a link, each chunk checked against its digest before it is
// written. A file left half written by a failure is removed. Returns the
// paths made, in the snapshot's order.
Expected<std::vector<std::string>> restoreSnapshot(
    const Context& ctx, RepositoryState& repository,
    const SnapshotObject& snapshot, const std::string& dir);

}  // namespace korvalen::snapshot
