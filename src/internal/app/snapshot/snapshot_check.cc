/*
 * Checks a repository in two passes. The first pass brings the index up to date, then reads every
 * snapshot object and each of its chunk lists, and records for each distinct chunk which snapshot
 * and file use it. The second pass looks up each chunk in the index, groups the chunks by pack,
 * reads each pack whole once, and verifies every needed entry by decompressing it and hashing it
 * again. Any damage is written as a problem on each snapshot that uses the chunk. Errors that are
 * not damage stop the check. Snapshots with problems come back sorted by time.
 */
#include "snapshot/snapshot_check.h"

#include <algorithm>
#include <map>
#include <set>

#include "snapshot/blake3.h"
#include "snapshot/chunk_codec.h"
#include "snapshot/pack_format.h"

namespace korvalen::snapshot {
namespace {

// Pack files are stored at about 16 MiB; a larger one than this is damage.
constexpr std::uint64_t kMaxPackBytes = 512ull << 20;

// Where a chunk is used: small, as a check holds one per chunk and
// snapshot.
struct Use {
  // Indexes into both `snapshots` and `paths`, which grow in step, so a Use names one file of one
  // snapshot.
  std::uint32_t snapshot = 0;
  std::uint32_t file = 0;
};

}  // namespace

Expected<CheckReport> checkRepository(const Context& ctx,
                                      RepositoryState& repository) {
  // The index must be current before `locate` is asked where each chunk lives.
  if (Error err = repository.syncIndex(ctx)) return err;
  Expected<std::vector<Digest>> ids = repository.snapshotIds(ctx);
  if (!ids) return ids.error();

  CheckReport report;
  std::vector<DamagedSnapshot> snapshots;
  // Every push to `snapshots` has a matching push here, including the one for an unreadable
  // snapshot. This keeps `use.snapshot` valid for both vectors.
  std::vector<std::vector<std::string>> paths;  // per snapshot, per file
  std::map<Digest, std::vector<Use>> uses;
  for (const Digest& id : *ids) {
    report.snapshotsChecked++;
    Expected<SnapshotObject> snapshot = repository.readSnapshot(ctx, id);
    DamagedSnapshot entry;
    // Only damage is recorded. Any other failure, such as a store or cancellation error, ends the
    // whole check.
    if (!snapshot) {
      if (!isError(snapshot.error(), errDamagedSnapshot())) {
        return snapshot.error();
      }
      entry.header.id = id;
      entry.problems.push_back(snapshot.error().message());
      snapshots.push_back(std::move(entry));
      paths.emplace_back();
      continue;
    }
    entry.header = snapshot->header;
    // The entry is pushed only after its files have been walked, so this size is the position it
    // will take.
    const auto index = static_cast<std::uint32_t>(snapshots.size());
    std::vector<std::string>& files = paths.emplace_back();
    for (const SnapshotFile& file : snapshot->files) {
      const auto fileIndex = static_cast<std::uint32_t>(files.size());
      files.push_back(file.path);
      for (const Digest& list : file.chunkLists) {
        Expected<std::vector<Digest>> chunks =
            repository.readChunkList(ctx, list, file.path);
        // A bad chunk list is noted, but the file's other lists are still read.
        if (!chunks) {
          if (!isError(chunks.error(), errDamagedSnapshot())) {
            return chunks.error();
          }
          entry.problems.push_back(chunks.error().message());
          continue;
        }
        for (const Digest& chunk : *chunks) {
          std::vector<Use>& users = uses[chunk];
          // All uses from one file are added before the next file's, so comparing with the last
          // Use is enough to remove repeats. A file with chunks A, B, A gives A one Use, while A
          // in two files gives two.
          if (users.empty() || users.back().snapshot != index ||
              users.back().file != fileIndex) {
            users.push_back({index, fileIndex});
          }
        }
      }
    }
    snapshots.push_back(std::move(entry));
  }

  // Adds one problem per file that uses the chunk, naming the chunk's hex digest and the file
  // path.
  auto damage = [&](const Digest& chunk, const std::string& what) {
    for (const Use& use : uses[chunk]) {
      snapshots[use.snapshot].problems.push_back(
          fmt::format("chunk {} {} (file {})", hexDigest(chunk), what,
                      paths[use.snapshot][use.file]));
    }
  };

  // Chunks by pack, so that each pack is read once.
  std::map<Digest, std::vector<PackEntry>> byPack;
  // `uses` holds each chunk once, so each chunk is counted and located once, however many files
  // share it.
  for (const auto& [chunk, users] : uses) {
    report.chunksChecked++;
    Expected<std::optional<ChunkLocation>> location = repository.locate(chunk);
    if (!location) return location.error();
    if (!*location) {
      damage(chunk, "missing");
      continue;
    }
    byPack[(*location)->pack].push_back((*location)->entry);
  }
  for (const auto& [pack, entries] : byPack) {
    if (Error err = ctx.err()) return err;
    // The limit bounds the memory one pack read may take.
    Expected<std::string> bytes =
        repository.store->get(ctx, packObjectName(pack), kMaxPackBytes);
    if (!bytes) {
      // A pack that is gone turns all its entries into missing chunks. Any other read failure is
      // returned.
      if (!isError(bytes.error(), errObjectNotFound())) {
        return wrapf(bytes.error(), "failed to read pack {}", hexDigest(pack));
      }
      for (const PackEntry& entry : entries) {
        damage(entry.chunk, "missing (pack " + hexDigest(pack) + " is gone)");
      }
      continue;
    }
    for (const PackEntry& entry : entries) {
      // The length is tested against the space left after the offset, so the sum never overflows.
      // For example, offset 10 with length UINT64_MAX fails the second test instead of wrapping.
      bool sound = entry.offset <= bytes->size() &&
                   entry.length <= bytes->size() - entry.offset;
      if (sound) {
        Expected<std::string> raw = decompressChunk(
            std::string_view(*bytes).substr(entry.offset, entry.length),
            entry.rawLength);
        // A decompression failure and a digest mismatch are both reported as corrupt.
        sound = raw && blake3(raw->data(), raw->size()) == entry.chunk;
      }
      if (!sound) damage(entry.chunk, "corrupt");
    }
  }
  // Clean snapshots are dropped, and only the damaged ones are reported, oldest first.
  for (DamagedSnapshot& snapshot : snapshots) {
    if (!snapshot.problems.empty())
      report.damaged.push_back(std::move(snapshot));
  }
  std::sort(report.damaged.begin(), report.damaged.end(),
            [](const DamagedSnapshot& a, const DamagedSnapshot& b) {
              return a.header.time < b.header.time;
            });
  return report;
}

}  // namespace korvalen::snapshot
