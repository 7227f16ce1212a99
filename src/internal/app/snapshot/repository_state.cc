#include "snapshot/repository_state.h"

#include <algorithm>

#include "core/log.h"
#include "snapshot/blake3.h"
#include "snapshot/chunk_codec.h"
#include "snapshot/pack_format.h"

namespace korvalen::snapshot {

Error RepositoryState::syncIndex(const Context& ctx) {
  std::lock_guard lock(syncMutex_);
  Expected<std::vector<std::string>> stored = store->list(ctx, "index/");
  if (!stored) return wrapError(stored.error(), "failed to list the index");
  Expected<std::set<std::string>> known = cache->indexNames();
  if (!known) return known.error();
  const std::set<std::string> present(stored->begin(), stored->end());
  const bool stale = std::any_of(known->begin(), known->end(),
                                 [&](const std::string& name) {
                                   return present.count(name) == 0;
                                 });
  if (stale) {
    log::debug("The chunk cache names index objects the repository no "
               "longer holds; rebuilding it");
    if (Error err = cache->clear()) return err;
    known->clear();
  }
  for (const std::string& name : present) {
    if (known->count(name) != 0) continue;
    Expected<std::string> bytes = store->get(ctx, name);
    if (!bytes) return wrapf(bytes.error(), "failed to read {}", name);
    if (indexObjectName(*bytes) != name) {
      // Its chunks count as absent: a backup stores them again, and check
      // names the snapshots that needed them.
      log::warn("Index object " + name +
                " does not match its name and is ignored");
      continue;
    }
    Expected<std::vector<IndexedPack>> packs = decodeIndexObject(*bytes, name);
    if (!packs) {
      log::warn("Index object is unreadable and ignored",
                {{"object", name}, {"error", packs.error()}});
      continue;
    }
    if (Error err = cache->addIndex(name, *packs)) return err;
  }
  return Error();
}

Expected<std::optional<ChunkLocation>> RepositoryState::locate(
    const Digest& chunk) {
  return cache->find(chunk);
}

Expected<SnapshotObject> RepositoryState::readSnapshot(const Context& ctx,
                                                       const Digest& id) {
  const std::string name = snapshotObjectName(id);
  Expected<std::string> bytes = store->get(ctx, name);
  if (!bytes) return wrapf(bytes.error(), "failed to read snapshot {}", hexDigest(id));
  Expected<SnapshotObject> snapshot =
      decodeSnapshotObject(*bytes, "snapshot " + hexDigest(id));
  if (!snapshot) return snapshot.error();
  if (snapshot->header.id != id) {
    return errorf("snapshot {} is damaged: it names itself {}", hexDigest(id),
                  hexDigest(snapshot->header.id));
  }
  return snapshot;
}

Expected<std::vector<Digest>> RepositoryState::snapshotIds(const Context& ctx) {
  Expected<std::vector<std::string>> names = store->list(ctx, "snapshots/");
  if (!names) return wrapError(names.error(), "failed to list snapshots");
  std::vector<Digest> ids;
  for (const std::string& name : *names) {
    if (std::optional<Digest> id = snapshotIdOfName(name)) ids.push_back(*id);
  }
  return ids;
}

Expected<std::string> RepositoryState::readChunk(const Context& ctx,
                                                 const Digest& chunk,
                                                 const std::string& file) {
  const std::string hex = hexDigest(chunk);
  Expected<std::optional<ChunkLocation>> location = locate(chunk);
  if (!location) return location.error();
  if (!*location) return errorf("chunk {} of {} is missing", hex, file);
  const ChunkLocation& where = **location;
  Expected<std::string> frame =
      store->getRange(ctx, packObjectName(where.pack), where.entry.offset,
                      where.entry.length);
  if (!frame) {
    if (isError(frame.error(), errObjectNotFound())) {
      return errorf("chunk {} of {} is missing: its pack {} is not stored", hex,
                    file, hexDigest(where.pack));
    }
    return wrapf(frame.error(), "failed to read chunk {} of {}", hex, file);
  }
  Expected<std::string> raw = decompressChunk(*frame, where.entry.rawLength);
  if (!raw) {
    return wrapf(raw.error(), "chunk {} of {} is corrupt", hex, file);
  }
  if (blake3(raw->data(), raw->size()) != chunk) {
    return errorf("chunk {} of {} is corrupt: its content does not match its "
                  "hash",
                  hex, file);
  }
  return raw;
}

}  // namespace korvalen::snapshot
