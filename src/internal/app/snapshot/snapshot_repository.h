// The snapshot repository engine's public face: a deduplicating store of
// snapshots, each a small tree of files whose contents are cut into
// content-defined chunks, addressed by BLAKE3, compressed and packed.
//
// A snapshot becomes visible only when it is committed: a builder that is
// destroyed without commit leaves nothing a listing shows, and whatever it
// already stored is unreferenced data that `check` does not count as
// damage.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/io.h"

namespace korvalen::snapshot {

// A BLAKE3 digest: chunk addresses and snapshot identifiers.
using Digest = std::array<std::uint8_t, 32>;
std::string hexDigest(const Digest& digest);

// The store parameters: "location" ("fs:///abs/dir" or
// "s3://host[:port]/bucket[/prefix]"), and for s3 "access_key",
// "secret_access_key" and "use_tls" ("true"/"false").
using StoreConfig = std::map<std::string, std::string>;

// What every engine call runs under.
struct EngineContext {
  std::string hostname = "unknown";
  std::string workingDirectory = "/";
  int maxConcurrency = 4;
  std::string clientId;
  // Root of the local caches; each repository gets
  // <cacheDir>/<version>/<cache name>/<repository id>. Empty: the cache
  // lives in memory for the repository's lifetime only.
  std::string cacheDir;
  // Remove the repository's cache when the repository is closed.
  bool deleteCacheOnClose = false;
};

// File information as a snapshot records it.
struct FileInfo {
  std::string name;
  std::uint32_t mode = 0;  // S_IFDIR/S_IFREG plus the permission bits
  std::int64_t size = 0;   // as the importer recorded it (0: unknown)
  std::chrono::system_clock::time_point modTime;
};

// One entry an importer hands over: a directory, or a file with a way to
// open its content. `open` is called at most once, when the engine reads
// the file; the engine closes what it returns (and reports close()'s
// failure as the failure of the backup).
struct ImportRecord {
  std::string path;
  FileInfo info;
  std::function<Expected<std::unique_ptr<ReadCloser>>()> open;
};

// A source of records. import() hands each record to `sink` in order and
// returns when the last one was taken (or the first failure).
class Importer {
 public:
  virtual ~Importer() = default;
  virtual std::string origin() const = 0;
  virtual std::string type() const = 0;
  virtual std::string root() const = 0;
  virtual Error ping(const Context& ctx) = 0;
  virtual Error import(const Context& ctx,
                       const std::function<Error(ImportRecord)>& sink) = 0;
  virtual Error close(const Context& ctx) = 0;
};

struct SnapshotOptions {
  std::string name;
  std::vector<std::string> tags;
};

// A committed snapshot's header as listings show it.
struct SnapshotHeader {
  Digest id{};  // random, chosen by the engine
  std::string name;
  std::vector<std::string> tags;
  std::chrono::system_clock::time_point time;
  std::string hostname;
  std::string importerType;
  std::string importerOrigin;
  std::uint64_t logicalSize = 0;  // bytes of the files' contents
  std::uint64_t storedSize = 0;   // compressed bytes this snapshot added
};

// Builds one snapshot. backup() reads every record of the importer and
// stores the contents; commit() makes the snapshot visible atomically.
class SnapshotBuilder {
 public:
  virtual ~SnapshotBuilder() = default;
  virtual Error backup(const Context& ctx, Importer& importer) = 0;
  virtual Error commit(const Context& ctx) = 0;
  // Valid after commit().
  virtual const SnapshotHeader& header() const = 0;
};

struct DamagedSnapshot {
  SnapshotHeader header;
  std::vector<std::string> problems;  // "chunk <hex> missing", "... corrupt"
};

struct CheckReport {
  std::uint64_t snapshotsChecked = 0;
  std::uint64_t chunksChecked = 0;
  std::vector<DamagedSnapshot> damaged;  // empty: the repository is sound
};

class Repository {
 public:
  virtual ~Repository() = default;
  virtual Expected<std::unique_ptr<SnapshotBuilder>> newSnapshot(
      const SnapshotOptions& options) = 0;
  // Newest last.
  virtual Expected<std::vector<SnapshotHeader>> listSnapshots(
      const Context& ctx) = 0;
  // The one snapshot whose hexadecimal identifier starts with `prefix`;
  // an error when none or several do.
  virtual Expected<SnapshotHeader> findSnapshot(const Context& ctx,
                                                const std::string& prefix) = 0;
  // Writes the snapshot's files under `dir` (created files only, never
  // through a link), verifying every chunk's hash; returns the paths made.
  virtual Expected<std::vector<std::string>> restore(
      const Context& ctx, const Digest& id, const std::string& dir) = 0;
  virtual Expected<CheckReport> check(const Context& ctx) = 0;
  virtual Error close() = 0;
};

// The location holds no repository (an absent or empty directory, an
// empty prefix): the only open failure after which one may be created.
const Error& noRepositoryError();

Expected<std::unique_ptr<Repository>> openRepository(
    const Context& ctx, const EngineContext& engine, const StoreConfig& store);
// Creates an unencrypted repository with the default chunking and
// compression; fails when the location already holds one.
Expected<std::unique_ptr<Repository>> createRepository(
    const Context& ctx, const EngineContext& engine, const StoreConfig& store);

}  // namespace korvalen::snapshot
