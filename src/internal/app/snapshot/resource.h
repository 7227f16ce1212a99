// The envelope of every structured object of a repository (its
// configuration, the chunk indexes, the snapshots, a pack's own index):
// a fixed header that says what the payload is, in which version of its
// layout, and its BLAKE3 digest, so that a damaged or misplaced object is
// refused before its payload is read.
//
//   bytes 0-3    "KVSR"
//   bytes 4-5    resource type, little-endian (ResourceType)
//   bytes 6-7    resource version, little-endian
//   bytes 8-15   payload length, little-endian
//   bytes 16-47  BLAKE3 of the payload
//   bytes 48-    the payload (MessagePack)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"

namespace korvalen::snapshot {

enum class ResourceType : std::uint16_t {
  Configuration = 1,
  Index = 2,
  Snapshot = 3,
  PackIndex = 4,
  ChunkList = 5,
};

inline constexpr std::size_t kResourceHeaderSize = 48;

// The payload in its envelope.
std::string wrapResource(ResourceType type, std::uint16_t version,
                         std::string_view payload);

struct Resource {
  std::uint16_t version = 0;
  std::string payload;
};

// The payload of `bytes`, checked: the magic, the type `type`, a version
// no newer than `newestVersion`, the length and the digest. `what` names
// the object in errors.
Expected<Resource> unwrapResource(std::string_view bytes, ResourceType type,
                                  std::uint16_t newestVersion,
                                  std::string_view what);

}  // namespace korvalen::snapshot
