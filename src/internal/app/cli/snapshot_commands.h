// The `snapshot` command group: reading snapshot backups back from the
// repository of --repo.
#pragma once

#include <ostream>

#include "backup/plakar_repository.h"
#include "cli/command_tree.h"
#include "config/environment_lookup.h"
#include "env/korvalen_ops.h"

namespace korvalen::cli {

// `snapshot list` prints one line per snapshot on `out` (with --log-format
// json one JSON object per line), oldest first, only the group of
// --backup-id when given; `snapshot restore --snapshot ID --to DIR` writes
// the snapshot's files into DIR, verifying every chunk; `snapshot check`
// re-hashes every chunk and fails when any snapshot is damaged. None of
// them creates a repository.
void attachSnapshotCommands(CommandTree& tree, KorvalenOps& ops,
                            const EnvironmentLookup& environment,
                            const SnapshotEngine& engine, std::ostream& out);

}  // namespace korvalen::cli
