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

struct Use {
  std::size_t snapshot = 0;
  std::string file;
};

}  // namespace

Expected<CheckReport> checkRepository(const Context& ctx,
                                      RepositoryState& repository) {
  if (Error err = repository.syncIndex(ctx)) return err;
  Expected<std::vector<Digest>> ids = repository.snapshotIds(ctx);
  if (!ids) return ids.error();

  CheckReport report;
  std::vector<DamagedSnapshot> snapshots;
  std::map<Digest, std::vector<Use>> uses;
  for (const Digest& id : *ids) {
    report.snapshotsChecked++;
    Expected<SnapshotObject> snapshot = repository.readSnapshot(ctx, id);
    DamagedSnapshot entry;
    if (!snapshot) {
      if (Error err = ctx.err()) return err;
      entry.header.id = id;
      entry.problems.push_back(snapshot.error().message());
      snapshots.push_back(std::move(entry));
      continue;
    }
    entry.header = snapshot->header;
    const std::size_t index = snapshots.size();
    for (const SnapshotFile& file : snapshot->files) {
      for (const Digest& chunk : file.chunks) {
        std::vector<Use>& users = uses[chunk];
        if (users.empty() || users.back().snapshot != index) {
          users.push_back({index, file.path});
        }
      }
    }
    snapshots.push_back(std::move(entry));
  }

  auto damage = [&](const Digest& chunk, const std::string& what) {
    for (const Use& use : uses[chunk]) {
      snapshots[use.snapshot].problems.push_back(fmt::format(
          "chunk {} {} (file {})", hexDigest(chunk), what, use.file));
    }
  };

  // Chunks by pack, so that each pack is read once.
  std::map<Digest, std::vector<PackEntry>> byPack;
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
    Expected<std::string> bytes =
        repository.store->get(ctx, packObjectName(pack), kMaxPackBytes);
    if (!bytes) {
      if (!isError(bytes.error(), errObjectNotFound())) {
        return wrapf(bytes.error(), "failed to read pack {}", hexDigest(pack));
      }
      for (const PackEntry& entry : entries) {
        damage(entry.chunk, "missing (pack " + hexDigest(pack) + " is gone)");
      }
      continue;
    }
    for (const PackEntry& entry : entries) {
      bool sound = entry.offset <= bytes->size() &&
                   entry.length <= bytes->size() - entry.offset;
      if (sound) {
        Expected<std::string> raw = decompressChunk(
            std::string_view(*bytes).substr(entry.offset, entry.length),
            entry.rawLength);
        sound = raw && blake3(raw->data(), raw->size()) == entry.chunk;
      }
      if (!sound) damage(entry.chunk, "corrupt");
    }
  }
  for (DamagedSnapshot& snapshot : snapshots) {
    if (!snapshot.problems.empty()) report.damaged.push_back(std::move(snapshot));
  }
  std::sort(report.damaged.begin(), report.damaged.end(),
            [](const DamagedSnapshot& a, const DamagedSnapshot& b) {
              return a.header.time < b.header.time;
            });
  return report;
}

}  // namespace korvalen::snapshot
