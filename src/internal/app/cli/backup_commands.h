// The `backup` command group: `create`, `list` and `verify`, so that an
// operator can back up without making a bundle.
#pragma once

#include <memory>
#include <ostream>

#include "cli/bound_flag.h"
#include "cli/command_tree.h"
#include "config/environment_lookup.h"
#include "env/korvalen_ops.h"

namespace korvalen::cli {

// `backup` alone prints its help. `create` makes a backup into the backup
// directory, `list` prints the stored backups newest first on `out`, and
// `verify ARCHIVE` checks an archive against its own checksums.
void attachBackupCommands(CommandTree& tree, KorvalenOps& ops,
                          const EnvironmentLookup& environment,
                          std::ostream& out);

}  // namespace korvalen::cli
