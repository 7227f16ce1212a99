// A repository's configuration: what every writer must agree on (how
// content is cut, hashed, compressed and packed) and the repository's
// identity. Stored once, as the object "config", in MessagePack wrapped
// as a configuration resource.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/error.h"
#include "snapshot/fastcdc.h"
#include "snapshot/snapshot_repository.h"

namespace korvalen::snapshot {

inline constexpr std::uint16_t kConfigurationResourceVersion = 1;
// The repository layout this program writes and reads.
inline constexpr std::uint64_t kRepositoryVersion = 1;

struct RepositoryConfig {
  std::uint64_t version = kRepositoryVersion;
  Digest repositoryId{};
  std::chrono::system_clock::time_point created;
  // FastCDC sizes in bytes.
  std::uint64_t chunkMin = 0;
  std::uint64_t chunkAverage = 0;
  std::uint64_t chunkMax = 0;
  std::string hasher = "BLAKE3";
  std::string compression = "zstd";
  int compressionLevel = 3;
  // A pack is closed once it holds this many bytes of chunks.
  std::uint64_t packTargetSize = 16 << 20;
  bool encrypted = false;
};

// The defaults, with a fresh random identifier and encryption off.
Expected<RepositoryConfig> defaultRepositoryConfig();

ChunkSizes chunkSizesOf(const RepositoryConfig& config);

// The MessagePack payload, and the whole configuration resource.
std::string serializeRepositoryConfig(const RepositoryConfig& config);
std::string wrapRepositoryConfig(const RepositoryConfig& config);

// The configuration of a stored "config" object, checked for what this
// program can work with.
Expected<RepositoryConfig> readRepositoryConfig(std::string_view stored);

// Creates a repository whose "config" object is `wrappedConfig`, a
// configuration resource as wrapRepositoryConfig makes it (checked before
// anything is written), where the location holds nothing; then opens it.
// createRepository() is this with defaultRepositoryConfig().
Expected<std::unique_ptr<Repository>> createRepositoryWithConfig(
    const Context& ctx, const EngineContext& engine, const StoreConfig& store,
    std::string_view wrappedConfig);

}  // namespace korvalen::snapshot
