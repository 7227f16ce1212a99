// The engine's SnapshotBuilder: reads an importer's records, streams each
// file's content through the chunker into the chunk pipeline, and on
// commit stores the index of the new packs and then the snapshot object.
#pragma once

#include <memory>

#include "snapshot/repository_state.h"
#include "snapshot/snapshot_repository.h"

namespace korvalen::snapshot {

Expected<std::unique_ptr<SnapshotBuilder>> makeSnapshotBuilder(
    std::shared_ptr<RepositoryState> repository,
    const SnapshotOptions& options);

}  // namespace korvalen::snapshot
