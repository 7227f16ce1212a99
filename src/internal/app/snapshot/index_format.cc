/*
 * Encodes and decodes a pack's own index and the repository's index objects as MessagePack
 * payloads wrapped in typed, versioned resources. Both formats share writeEntries and readEntries
 * for the [chunk, offset, length, raw length] quadruples; an index object is an array of [pack
 * digest, entries] pairs. Decoding first unwraps the resource and checks its type and version,
 * then parses inside fields::decode, so any Malformed thrown by the readers comes back as an error
 * naming `what`. indexObjectName names an index object by the BLAKE3 digest of its encoded bytes.
 */
#include "snapshot/index_format.h"

#include "snapshot/blake3.h"
#include "snapshot/msgpack_fields.h"
#include "snapshot/resource.h"

namespace korvalen::snapshot {
namespace {

// Each entry as [chunk, offset, length, raw length]: an index holds
// thousands of them, so no member names.
void writeEntries(fields::Writer& out, const std::vector<PackEntry>& entries) {
  // The entry count goes into a 32-bit array header, the width MessagePack array headers have.
  out.array(static_cast<std::uint32_t>(entries.size()));
  for (const PackEntry& entry : entries) {
    out.array(4);
    out.digest(entry.chunk);
    // The offset stays 64-bit; length and raw length are written from PackEntry's 32-bit fields,
    // and readEntries narrows them back on reading.
    out.unsignedInt(entry.offset);
    out.unsignedInt(entry.length);
    out.unsignedInt(entry.rawLength);
  }
}

// Fields are read as 64-bit, but PackEntry keeps 32-bit lengths: a stored 4294967296 throws here
// instead of wrapping to 0.
std::uint32_t narrow(std::uint64_t value) {
  if (value > UINT32_MAX) throw fields::Malformed("a length out of range");
  return static_cast<std::uint32_t>(value);
}

std::vector<PackEntry> readEntries(const msgpack::object& list) {
  const msgpack::object_array& items = fields::array(list);
  std::vector<PackEntry> entries;
  // The count comes from the input, but parse() has already bounded array sizes, so this
  // reservation is bounded too.
  entries.reserve(items.size);
  for (std::uint32_t i = 0; i < items.size; ++i) {
    const msgpack::object_array& item = fields::array(items.ptr[i]);
    // Exactly four members; an extra or a missing one fails the whole decode rather than being
    // skipped.
    if (item.size != 4)
      throw fields::Malformed("an entry of 4 members expected");
    PackEntry entry;
    entry.chunk = fields::digest(item.ptr[0]);
    // The offset is not narrowed here; readPackIndex checks it against the pack's size.
    entry.offset = fields::unsignedInt(item.ptr[1]);
    entry.length = narrow(fields::unsignedInt(item.ptr[2]));
    entry.rawLength = narrow(fields::unsignedInt(item.ptr[3]));
    entries.push_back(entry);
  }
  return entries;
}

}  // namespace

std::string encodePackIndex(const std::vector<PackEntry>& entries) {
  fields::Writer out;
  writeEntries(out, entries);
  return wrapResource(ResourceType::PackIndex, kIndexResourceVersion,
                      out.bytes());
}

Expected<std::vector<PackEntry>> decodePackIndex(std::string_view resource,
                                                 std::string_view what) {
  Expected<Resource> unwrapped = unwrapResource(
      resource, ResourceType::PackIndex, kIndexResourceVersion, what);
  // A wrong type, a wrong version or a damaged wrapper returns the unwrap error before anything is
  // parsed.
  if (!unwrapped) return unwrapped.error();
  return fields::decode(what, [&] {
    // The handle owns the parsed objects; readEntries copies everything out of them before the
    // handle ends with the lambda.
    msgpack::object_handle handle = fields::parse(unwrapped->payload);
    return readEntries(handle.get());
  });
}

std::string encodeIndexObject(const std::vector<IndexedPack>& packs) {
  fields::Writer out;
  out.array(static_cast<std::uint32_t>(packs.size()));
  for (const IndexedPack& pack : packs) {
    out.array(2);
    out.digest(pack.pack);
    writeEntries(out, pack.entries);
  }
  return wrapResource(ResourceType::Index, kIndexResourceVersion, out.bytes());
}

Expected<std::vector<IndexedPack>> decodeIndexObject(std::string_view resource,
                                                     std::string_view what) {
  Expected<Resource> unwrapped = unwrapResource(resource, ResourceType::Index,
                                                kIndexResourceVersion, what);
  if (!unwrapped) return unwrapped.error();
  return fields::decode(what, [&] {
    msgpack::object_handle handle = fields::parse(unwrapped->payload);
    const msgpack::object_array& items = fields::array(handle.get());
    std::vector<IndexedPack> packs;
    packs.reserve(items.size);
    for (std::uint32_t i = 0; i < items.size; ++i) {
      const msgpack::object_array& item = fields::array(items.ptr[i]);
      // Each pack must be exactly [digest, entries].
      if (item.size != 2)
        throw fields::Malformed("a pack of 2 members expected");
      packs.push_back({fields::digest(item.ptr[0]), readEntries(item.ptr[1])});
    }
    return packs;
  });
}

// The name is derived from the encoded bytes, so the same encoding always yields the same name;
// callers pass the output of encodeIndexObject.
std::string indexObjectName(std::string_view bytes) {
  return "index/" + hexDigest(blake3(bytes.data(), bytes.size()));
}

}  // namespace korvalen::snapshot
