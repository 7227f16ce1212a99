// What an open repository and the builders, restores and checks made from
// it share: the store, the configuration, and the chunk index with its
// local cache.
#pragma once

#include <functional>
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

// "damaged snapshot": a stored snapshot object that cannot be read.
const Error& errDamagedSnapshot();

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
  Expected<std::vector<std::optional<ChunkLocation>>> locateAll(
      const std::vector<Digest>& chunks);

  // One stored snapshot, checked against its name. A snapshot object that
  // is there but unreadable fails with errDamagedSnapshot() in the chain;
  // any other failure is the store's.
  Expected<SnapshotObject> readSnapshot(const Context& ctx, const Digest& id);
  // The identifiers of every stored snapshot.
  Expected<std::vector<Digest>> snapshotIds(const Context& ctx);

  // The chunks of one list of `file`. A list that is missing or damaged
  // fails with errDamagedSnapshot() in the chain.
  Expected<std::vector<Digest>> readChunkList(const Context& ctx,
                                              const Digest& list,
                                              const std::string& file);

  // Hands the bytes of `chunks` to `consume` in order, each read from its
  // pack, decompressed and checked against its digest; `file` names the
  // file in errors. They are looked up and read a window of chunks at a
  // time; within a window, the chunks of one pack that lie close together
  // are read with one request.
  Error readChunks(const Context& ctx, const std::vector<Digest>& chunks,
                   const std::string& file,
                   const std::function<Error(std::string_view)>& consume);

 private:
  std::mutex syncMutex_;
};

}  // namespace korvalen::snapshot
