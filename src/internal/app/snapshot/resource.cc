/*
 * Puts a payload into a 48-byte header made of magic, type, version, length and BLAKE3 digest, and
 * checks such a header on reading. The checks run in this order: size and magic, type, version,
 * length, digest. The checked payload is returned as a copy together with its version, so callers
 * can decode older layouts.
 */
#include "snapshot/resource.h"

#include <cstring>

#include "snapshot/blake3.h"
#include "snapshot/little_endian.h"

namespace korvalen::snapshot {
namespace {

constexpr std::string_view kMagic = "KVSR";

}  // namespace

// For example, a 10-byte payload gives 58 bytes. The single reserve covers header and payload, so
// the appends do not reallocate.
std::string wrapResource(ResourceType type, std::uint16_t version,
                         std::string_view payload) {
  std::string out;
  out.reserve(kResourceHeaderSize + payload.size());
  out.append(kMagic);
  appendLittleEndian(out, static_cast<std::uint16_t>(type));
  appendLittleEndian(out, version);
  appendLittleEndian(out, static_cast<std::uint64_t>(payload.size()));
  const Digest digest = blake3(payload.data(), payload.size());
  out.append(reinterpret_cast<const char*>(digest.data()), digest.size());
  out.append(payload);
  return out;
}

Expected<Resource> unwrapResource(std::string_view bytes, ResourceType type,
                                  std::uint16_t newestVersion,
                                  std::string_view what) {
  // Size is checked before the fixed offsets 4 to 47 are read, so a short input is refused before
  // any field is read.
  if (bytes.size() < kResourceHeaderSize || !bytes.starts_with(kMagic)) {
    return errorf("{} is damaged: no resource header", what);
  }
  const auto storedType = readLittleEndian<std::uint16_t>(bytes.data() + 4);
  const auto version = readLittleEndian<std::uint16_t>(bytes.data() + 6);
  const auto length = readLittleEndian<std::uint64_t>(bytes.data() + 8);
  if (storedType != static_cast<std::uint16_t>(type)) {
    return errorf("{} is damaged: resource of type {} where {} belongs", what,
                  storedType, static_cast<std::uint16_t>(type));
  }
  // Version 0 is refused, and so is any version above newestVersion. The latter gets its own
  // message rather than being called damage.
  if (version == 0 || version > newestVersion) {
    return errorf(
        "{} has resource version {}; this program reads up to version {}", what,
        version, newestVersion);
  }
  // The length must match exactly, so extra trailing bytes count as damage just as missing ones
  // do.
  if (length != bytes.size() - kResourceHeaderSize) {
    return errorf("{} is damaged: {} payload bytes where the header says {}",
                  what, bytes.size() - kResourceHeaderSize, length);
  }
  std::string_view payload = bytes.substr(kResourceHeaderSize);
  const Digest digest = blake3(payload.data(), payload.size());
  if (std::memcmp(digest.data(), bytes.data() + 16, digest.size()) != 0) {
    return errorf("{} is damaged: its content does not match its digest", what);
  }
  return Resource{version, std::string(payload)};
}

}  // namespace korvalen::snapshot
