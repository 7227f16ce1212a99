/*
 * Renders a digest's raw bytes as lowercase hex, two digits per byte, for object names.
 */
#include <string_view>

#include "core/sha256.h"
#include "snapshot/snapshot_repository.h"

namespace korvalen::snapshot {

std::string hexDigest(const Digest& digest) {
  return lowerHex(std::string_view(reinterpret_cast<const char*>(digest.data()),
                                   digest.size()));
}

}  // namespace korvalen::snapshot
