#include "snapshot/repository_state.h"

#include <algorithm>

#include "core/log.h"
#include "snapshot/blake3.h"
#include "snapshot/chunk_codec.h"
#include "snapshot/chunk_list.h"
#include "snapshot/pack_format.h"

namespace korvalen::snapshot {

const Error& errDamagedSnapshot() {
  static const Error err = sentinelError("damaged snapshot");
  return err;
}

Error RepositoryState::syncIndex(const Context& ctx) {
  std::lock_guard lock(syncMutex_);
  Expected<std::vector<std::string>> stored = store->list(ctx, "index/");
  if (!stored) return wrapError(stored.error(), "failed to list the index");
  Expected<std::set<std::string>> known = cache->indexNames();
  if (!known) return known.error();
  const std::set<std::string> present(stored->begin(), stored->end());
  const bool stale = std::any_of(
      known->begin(), known->end(),
      [&](const std::string& name) { return present.count(name) == 0; });
  if (stale) {
    log::debug(
        "The chunk cache names index objects the repository no "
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
  if (!bytes)
    return wrapf(bytes.error(), "failed to read snapshot {}", hexDigest(id));
  Expected<SnapshotObject> snapshot =
      decodeSnapshotObject(*bytes, "snapshot " + hexDigest(id));
  if (!snapshot) {
    return wrapWithText(errDamagedSnapshot(), snapshot.error().message());
  }
  if (snapshot->header.id != id) {
    return wrapWithText(
        errDamagedSnapshot(),
        fmt::format("snapshot {} is damaged: it names itself {}", hexDigest(id),
                    hexDigest(snapshot->header.id)));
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

Expected<std::vector<Digest>> RepositoryState::readChunkList(
    const Context& ctx, const Digest& list, const std::string& file) {
  const std::string hex = hexDigest(list);
  // A list of the largest length is a little over 2 MiB.
  Expected<std::string> bytes =
      store->get(ctx, chunkListObjectName(list), 8 << 20);
  if (!bytes) {
    if (isError(bytes.error(), errObjectNotFound())) {
      return wrapWithText(
          errDamagedSnapshot(),
          fmt::format("chunk list {} of {} is missing", hex, file));
    }
    return wrapf(bytes.error(), "failed to read chunk list {} of {}", hex,
                 file);
  }
  if (blake3(bytes->data(), bytes->size()) != list) {
    return wrapWithText(
        errDamagedSnapshot(),
        fmt::format("chunk list {} of {} is corrupt", hex, file));
  }
  Expected<std::vector<Digest>> chunks =
      decodeChunkList(*bytes, fmt::format("chunk list {} of {}", hex, file));
  if (!chunks) {
    return wrapWithText(errDamagedSnapshot(), chunks.error().message());
  }
  return chunks;
}

Error RepositoryState::readChunks(
    const Context& ctx, const std::vector<Digest>& chunks,
    const std::string& file,
    const std::function<Error(std::string_view)>& consume) {
  // One request reads at most this much of a pack.
  constexpr std::uint64_t kMaxRun = 8 << 20;
  std::size_t next = 0;
  while (next < chunks.size()) {
    if (Error err = ctx.err()) return err;
    // The run of chunks stored back to back from chunks[next] on.
    std::vector<ChunkLocation> run;
    std::uint64_t end = 0;
    while (next < chunks.size()) {
      Expected<std::optional<ChunkLocation>> location = locate(chunks[next]);
      if (!location) return location.error();
      if (!*location) {
        return errorf("chunk {} of {} is missing", hexDigest(chunks[next]),
                      file);
      }
      const ChunkLocation& where = **location;
      if (!run.empty() &&
          (where.pack != run.front().pack || where.entry.offset != end ||
           end + where.entry.length - run.front().entry.offset > kMaxRun)) {
        break;
      }
      run.push_back(where);
      end = where.entry.offset + where.entry.length;
      next++;
    }
    const std::uint64_t start = run.front().entry.offset;
    Expected<std::string> bytes = store->getRange(
        ctx, packObjectName(run.front().pack), start, end - start);
    if (!bytes) {
      const std::string hex = hexDigest(run.front().entry.chunk);
      if (isError(bytes.error(), errObjectNotFound())) {
        return errorf("chunk {} of {} is missing: its pack {} is not stored",
                      hex, file, hexDigest(run.front().pack));
      }
      return wrapf(bytes.error(), "failed to read chunk {} of {}", hex, file);
    }
    for (const ChunkLocation& where : run) {
      const std::string hex = hexDigest(where.entry.chunk);
      Expected<std::string> raw =
          decompressChunk(std::string_view(*bytes).substr(
                              where.entry.offset - start, where.entry.length),
                          where.entry.rawLength);
      if (!raw)
        return wrapf(raw.error(), "chunk {} of {} is corrupt", hex, file);
      if (blake3(raw->data(), raw->size()) != where.entry.chunk) {
        return errorf(
            "chunk {} of {} is corrupt: its content does not match its hash",
            hex, file);
      }
      if (Error err = consume(*raw)) return err;
    }
  }
  return Error();
}

}  // namespace korvalen::snapshot
