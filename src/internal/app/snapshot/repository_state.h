// What an open repository and the builders, restores and checks made from
// it share: the store, the configuration, and the chunk index with its
// local cache.
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "core/context.h"
#include "core/error.h"
#include "snapshot/chunk_cache.h"
#include "snapshot/repository_config.h"
#include "snapshot/snapshot_object.h"
#include "snapshot/snapshot_repository.h"
#include "snapshot/store/snapshot_store.h"

namespace korvalen::snapshot {

struct RepositoryState {
  EngineContext engine;
  std::unique_ptr<SnapshotStore> store;
  RepositoryConfig config;
  std::unique_ptr<ChunkCache> cache;

  // Brings the cache up to the repository's index objects: takes in those
  // it lacks, and starts afresh when it names one the repository no
  // longer holds.
  Error syncIndex(const Context& ctx);
  // Where a chunk is stored, as the index objects taken in say.
  Expected<std::optional<ChunkLocation>> locate(const Digest& chunk);

  // One stored snapshot, checked against its name.
  Expected<SnapshotObject> readSnapshot(const Context& ctx, const Digest& id);
  // The identifiers of every stored snapshot.
  Expected<std::vector<Digest>> snapshotIds(const Context& ctx);

  // One chunk's bytes, read from its pack, decompressed and checked
  // against its digest; `file` names the file in errors.
  Expected<std::string> readChunk(const Context& ctx, const Digest& chunk,
                                  const std::string& file);

 private:
  std::mutex syncMutex_;
};

}  // namespace korvalen::snapshot
