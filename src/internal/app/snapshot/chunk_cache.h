// The local cache of a repository's chunk index, so that a backup need
// not read every index object of the repository again: which index
// objects it has taken in, and where each of their chunks is stored.
//
// SQLite, one database file in a directory of the cache's own
// (<cache root>/<version>/<cache name>/<repository id>): a process that
// dies mid-update leaves the last committed state, and SQLite ships a
// static archive in Debian for the release build. The repository stays
// the truth: the cache only ever holds entries copied from its index
// objects, and is emptied when it names one the repository no longer has.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/error.h"
#include "snapshot/index_format.h"

struct sqlite3;
struct sqlite3_stmt;

namespace korvalen::snapshot {

struct ChunkLocation {
  Digest pack{};
  PackEntry entry;
};

// The parts of a cache's path under the cache root.
inline constexpr const char* kCacheVersion = "v1";
inline constexpr const char* kCacheName = "repository";

class ChunkCache {
 public:
  // Opens (creating it when absent) the cache in directory `directory`,
  // made owner-only; an empty `directory` keeps the cache in memory for
  // this process only. With `deleteOnClose` the directory is removed by
  // close(). A cache file that SQLite cannot read is removed and made
  // again: it holds nothing the repository does not.
  static Expected<std::unique_ptr<ChunkCache>> open(
      const std::string& directory, bool deleteOnClose);
  ~ChunkCache();
  ChunkCache(const ChunkCache&) = delete;
  ChunkCache& operator=(const ChunkCache&) = delete;

  // Names of the index objects whose entries the cache holds.
  Expected<std::set<std::string>> indexNames();
  // Forgets everything.
  Error clear();
  // Takes in the entries of one index object, all or nothing.
  Error addIndex(const std::string& name,
                 const std::vector<IndexedPack>& packs);
  Expected<std::optional<ChunkLocation>> find(const Digest& chunk);
  // find() of each chunk, in one read transaction: a lookup on its own
  // takes and drops the file's lock and checks for a journal every time.
  Expected<std::vector<std::optional<ChunkLocation>>> findAll(
      const std::vector<Digest>& chunks);

  Error close();

 private:
  ChunkCache(sqlite3* db, std::string directory, bool deleteOnClose)
      : db_(db),
        directory_(std::move(directory)),
        deleteOnClose_(deleteOnClose) {}
  Error execute(const char* sql);
  // find() with the mutex held.
  Expected<std::optional<ChunkLocation>> findLocked(const Digest& chunk);

  std::mutex mutex_;
  sqlite3* db_;
  // Prepared once: a backup looks up every chunk it reads.
  sqlite3_stmt* findStatement_ = nullptr;
  std::string directory_;
  bool deleteOnClose_;
};

}  // namespace korvalen::snapshot
