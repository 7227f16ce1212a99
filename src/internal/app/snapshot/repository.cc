// The snapshot repository: opening, creating, listing, restoring and
// checking. The layout, on any store (a directory, an S3 prefix):
//
//   config                  the repository configuration: MessagePack in a
//                           configuration resource (resource.h): layout
//                           version, random 32-byte repository id, FastCDC
//                           sizes, hasher "BLAKE3", zstd and its level,
//                           pack target size, encryption off
//   packs/<hh>/<hex>        pack files (pack_format.h): zstd frames of
//                           chunks, then the pack's own index; named by
//                           the BLAKE3 of the whole pack
//   index/<hex>             index objects (index_format.h): for up to 32
//                           stored packs, where each of their chunks lies;
//                           named by their own BLAKE3
//   lists/<hex>             chunk lists (chunk_list.h): up to 65536
//                           chunk digests of one file, in order; named by
//                           their own BLAKE3
//   snapshots/<hex id>      one object per committed snapshot
//                           (snapshot_object.h): header and files, each
//                           file with its chunk lists in order
//
// A chunk is addressed by the BLAKE3 of its plain bytes, so a chunk that
// is already indexed is never stored again. A backup stores its packs as
// they fill, an index object for every 32 of them once they are stored
// (and for the last ones at the end), and each file's chunk lists as they
// complete; commit then stores the snapshot object. Every object is
// written whole (a temporary name and a rename on a directory, one PUT on
// S3), so whatever stops a backup before the snapshot object is written
// (a failed stream, Ctrl-C, a crash) leaves only data that no snapshot
// references: no listing shows it and check does not count it.
//
// The local cache (chunk_cache.h) keeps the index objects' entries so
// that a backup looks chunks up without reading every index object again.
#include <algorithm>

#include "core/log.h"
#include "core/path_component.h"
#include "core/path_join.h"
#include "snapshot/chunk_cache.h"
#include "snapshot/repository_config.h"
#include "snapshot/repository_state.h"
#include "snapshot/snapshot_builder.h"
#include "snapshot/snapshot_check.h"
#include "snapshot/snapshot_repository.h"
#include "snapshot/snapshot_restore.h"
#include "snapshot/store_location.h"

namespace korvalen::snapshot {
namespace {

constexpr const char* kConfigObject = "config";
// A configuration object is a few hundred bytes.
constexpr std::uint64_t kMaxConfigBytes = 1 << 20;

class OpenRepository final : public Repository {
 public:
  explicit OpenRepository(std::shared_ptr<RepositoryState> state)
      : state_(std::move(state)) {}
  ~OpenRepository() override { consumeError(close()); }

  Expected<std::unique_ptr<SnapshotBuilder>> newSnapshot(
      const SnapshotOptions& options) override {
    if (closed_) return makeError("the repository is closed");
    return makeSnapshotBuilder(state_, options);
  }

  Expected<std::vector<SnapshotHeader>> listSnapshots(
      const Context& ctx) override {
    Expected<std::vector<Digest>> ids = state_->snapshotIds(ctx);
    if (!ids) return ids.error();
    std::vector<SnapshotHeader> headers;
    for (const Digest& id : *ids) {
      Expected<SnapshotObject> snapshot = state_->readSnapshot(ctx, id);
      if (!snapshot) {
        if (!isError(snapshot.error(), errDamagedSnapshot())) {
          return snapshot.error();
        }
        // One damaged snapshot must not hide the others; check names it.
        log::warn("Skipping an unreadable snapshot",
                  {{"snapshot", hexDigest(id)}, {"error", snapshot.error()}});
        continue;
      }
      headers.push_back(std::move(snapshot->header));
    }
    std::stable_sort(headers.begin(), headers.end(),
                     [](const SnapshotHeader& a, const SnapshotHeader& b) {
                       return a.time < b.time;
                     });
    return headers;
  }

  Expected<SnapshotHeader> findSnapshot(const Context& ctx,
                                        const std::string& prefix) override {
    if (prefix.empty()) return makeError("no snapshot identifier given");
    std::string lower = prefix;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    Expected<std::vector<Digest>> ids = state_->snapshotIds(ctx);
    if (!ids) return ids.error();
    std::vector<Digest> matches;
    for (const Digest& id : *ids) {
      if (hexDigest(id).starts_with(lower)) matches.push_back(id);
    }
    if (matches.empty())
      return errorf("no snapshot {} in the repository", prefix);
    if (matches.size() > 1) {
      return errorf("{} snapshots start with {}; give more of the identifier",
                    matches.size(), prefix);
    }
    Expected<SnapshotObject> snapshot = state_->readSnapshot(ctx, matches[0]);
    if (!snapshot) return snapshot.error();
    return std::move(snapshot->header);
  }

  Expected<std::vector<std::string>> restore(const Context& ctx,
                                             const Digest& id,
                                             const std::string& dir) override {
    Expected<SnapshotObject> snapshot = state_->readSnapshot(ctx, id);
    if (!snapshot) return snapshot.error();
    if (Error err = state_->syncIndex(ctx)) return err;
    return restoreSnapshot(ctx, *state_, *snapshot, dir);
  }

  Expected<CheckReport> check(const Context& ctx) override {
    return checkRepository(ctx, *state_);
  }

  Error close() override {
    if (closed_) return Error();
    closed_ = true;
    return wrapError(state_->cache->close(), "failed to close the chunk cache");
  }

 private:
  std::shared_ptr<RepositoryState> state_;
  bool closed_ = false;
};

Expected<std::unique_ptr<Repository>> openOn(
    const Context& ctx, const EngineContext& engine,
    std::unique_ptr<SnapshotStore> store) {
  Expected<std::string> stored =
      store->get(ctx, kConfigObject, kMaxConfigBytes);
  if (!stored) {
    if (!isError(stored.error(), errObjectNotFound())) {
      return wrapf(stored.error(),
                   "failed to read the repository "
                   "configuration at {}",
                   store->location());
    }
    Expected<bool> nothing = store->holdsNothing(ctx);
    if (!nothing) {
      return wrapf(nothing.error(), "failed to look into {}",
                   store->location());
    }
    if (*nothing) {
      return wrapWithText(
          noRepositoryError(),
          fmt::format("no repository at {}", store->location()));
    }
    return errorf(
        "{} holds data but no repository configuration; refusing to "
        "use it",
        store->location());
  }
  Expected<RepositoryConfig> config = readRepositoryConfig(*stored);
  if (!config)
    return wrapf(config.error(), "failed to open {}", store->location());

  auto state = std::make_shared<RepositoryState>();
  state->engine = engine;
  state->config = *config;
  state->store = std::move(store);
  std::string cacheDir;
  if (!engine.cacheDir.empty()) {
    const std::string id = hexDigest(config->repositoryId);
    for (const char* part : {kCacheVersion, kCacheName}) {
      if (Error err = checkPathComponent(part)) return err;
    }
    cacheDir = joinPath(
        joinPath(joinPath(engine.cacheDir, kCacheVersion), kCacheName), id);
  }
  Expected<std::unique_ptr<ChunkCache>> cache =
      ChunkCache::open(cacheDir, engine.deleteCacheOnClose);
  if (!cache) return wrapError(cache.error(), "failed to open the chunk cache");
  state->cache = std::move(*cache);
  return std::unique_ptr<Repository>(new OpenRepository(std::move(state)));
}

}  // namespace

const Error& noRepositoryError() {
  static const Error err = sentinelError("no repository");
  return err;
}

Expected<std::unique_ptr<Repository>> openRepository(
    const Context& ctx, const EngineContext& engine, const StoreConfig& store) {
  Expected<std::unique_ptr<SnapshotStore>> opened = openStore(store);
  if (!opened) return opened.error();
  return openOn(ctx, engine, std::move(*opened));
}

Expected<std::unique_ptr<Repository>> createRepositoryWithConfig(
    const Context& ctx, const EngineContext& engine, const StoreConfig& store,
    std::string_view wrappedConfig) {
  Expected<RepositoryConfig> config = readRepositoryConfig(wrappedConfig);
  if (!config)
    return wrapError(config.error(), "refusing to create a repository");
  Expected<std::unique_ptr<SnapshotStore>> opened = openStore(store);
  if (!opened) return opened.error();
  SnapshotStore& target = **opened;
  Expected<bool> nothing = target.holdsNothing(ctx);
  if (!nothing) {
    return wrapf(nothing.error(), "failed to look into {}", target.location());
  }
  if (!*nothing) {
    return errorf(
        "{} is not empty: a repository is created only where nothing is "
        "stored",
        target.location());
  }
  if (Error err = target.create(ctx, kConfigObject, wrappedConfig)) {
    return wrapf(err, "failed to create a repository at {}", target.location());
  }
  return openOn(ctx, engine, std::move(*opened));
}

Expected<std::unique_ptr<Repository>> createRepository(
    const Context& ctx, const EngineContext& engine, const StoreConfig& store) {
  Expected<RepositoryConfig> config = defaultRepositoryConfig();
  if (!config) return config.error();
  return createRepositoryWithConfig(ctx, engine, store,
                                    wrapRepositoryConfig(*config));
}

}  // namespace korvalen::snapshot
