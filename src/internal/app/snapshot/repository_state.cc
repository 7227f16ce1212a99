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

Expected<std::vector<std::optional<ChunkLocation>>> RepositoryState::locateAll(
    const std::vector<Digest>& chunks) {
  return cache->findAll(chunks);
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

namespace {

// A restore reads the chunks of a file a window at a time. Within a
// window, the chunks of one pack that lie close together are read with one
// request: chunks packed by several workers at once are seldom stored in
// file order, so reading chunk by chunk would cost a request (and on a
// directory, an open) per chunk.
constexpr std::size_t kWindowChunks = 256;
// Chunks of one pack at most this far apart share a request; the bytes in
// between are read and dropped.
// With the window's size this bounds what a window holds in memory (a
// chunk is at most 64 KiB and some bytes), and each stretch is dropped
// once its last chunk is out.
constexpr std::uint64_t kMaxGap = 64 << 10;
// One request reads at most this much of a pack.
constexpr std::uint64_t kMaxRead = 8 << 20;

// A stretch of one pack read with one request.
struct PackRead {
  Digest pack{};
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::size_t chunksLeft = 0;
  bool loaded = false;
  std::string bytes;
};

// The requests that cover `located` (a window's chunks, in file order):
// for each chunk, the index of the request that holds it.
std::vector<PackRead> planReads(const std::vector<ChunkLocation>& located,
                                std::vector<std::size_t>& readOf) {
  std::vector<std::size_t> order(located.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const ChunkLocation& x = located[a];
    const ChunkLocation& y = located[b];
    if (x.pack != y.pack) return x.pack < y.pack;
    return x.entry.offset < y.entry.offset;
  });
  std::vector<PackRead> reads;
  readOf.assign(located.size(), 0);
  for (std::size_t i : order) {
    const ChunkLocation& where = located[i];
    const std::uint64_t end = where.entry.offset + where.entry.length;
    const bool joins =
        !reads.empty() && reads.back().pack == where.pack &&
        where.entry.offset <= reads.back().end + kMaxGap &&
        std::max(end, reads.back().end) - reads.back().start <= kMaxRead;
    if (joins) {
      reads.back().end = std::max(reads.back().end, end);
    } else {
      PackRead read;
      read.pack = where.pack;
      read.start = where.entry.offset;
      read.end = end;
      reads.push_back(std::move(read));
    }
    reads.back().chunksLeft++;
    readOf[i] = reads.size() - 1;
  }
  return reads;
}

}  // namespace

Error RepositoryState::readChunks(
    const Context& ctx, const std::vector<Digest>& chunks,
    const std::string& file,
    const std::function<Error(std::string_view)>& consume) {
  for (std::size_t first = 0; first < chunks.size(); first += kWindowChunks) {
    if (Error err = ctx.err()) return err;
    const std::size_t last = std::min(chunks.size(), first + kWindowChunks);
    const std::vector<Digest> window(chunks.begin() + first,
                                     chunks.begin() + last);
    Expected<std::vector<std::optional<ChunkLocation>>> found =
        locateAll(window);
    if (!found) return found.error();
    std::vector<ChunkLocation> located;
    located.reserve(window.size());
    for (std::size_t i = 0; i < window.size(); ++i) {
      if (!(*found)[i]) {
        return errorf("chunk {} of {} is missing", hexDigest(window[i]), file);
      }
      located.push_back(*(*found)[i]);
    }
    std::vector<std::size_t> readOf;
    std::vector<PackRead> reads = planReads(located, readOf);
    for (std::size_t i = 0; i < located.size(); ++i) {
      const ChunkLocation& where = located[i];
      const std::string hex = hexDigest(where.entry.chunk);
      PackRead& read = reads[readOf[i]];
      if (!read.loaded) {
        Expected<std::string> bytes = store->getRange(
            ctx, packObjectName(read.pack), read.start, read.end - read.start);
        if (!bytes) {
          if (isError(bytes.error(), errObjectNotFound())) {
            return errorf(
                "chunk {} of {} is missing: its pack {} is not stored", hex,
                file, hexDigest(read.pack));
          }
          return wrapf(bytes.error(), "failed to read chunk {} of {}", hex,
                       file);
        }
        read.bytes = std::move(*bytes);
        read.loaded = true;
      }
      Expected<std::string> raw = decompressChunk(
          std::string_view(read.bytes)
              .substr(where.entry.offset - read.start, where.entry.length),
          where.entry.rawLength);
      if (!raw)
        return wrapf(raw.error(), "chunk {} of {} is corrupt", hex, file);
      if (blake3(raw->data(), raw->size()) != where.entry.chunk) {
        return errorf(
            "chunk {} of {} is corrupt: its content does not match its hash",
            hex, file);
      }
      if (--read.chunksLeft == 0) read.bytes = std::string();
      if (Error err = consume(*raw)) return err;
    }
  }
  return Error();
}

}  // namespace korvalen::snapshot
