/*
 * Turns a file's ordered chunk digests into a ChunkList resource and back. Encoding writes a
 * msgpack array of digests inside the resource wrapper. Decoding first unwraps the resource and
 * checks its type and version, then parses the array under fields::decode, which reports malformed
 * input against `what`.
 */
#include "snapshot/chunk_list.h"

#include "snapshot/msgpack_fields.h"
#include "snapshot/resource.h"

namespace korvalen::snapshot {

std::string encodeChunkList(const std::vector<Digest>& chunks) {
  fields::Writer out;
  out.array(static_cast<std::uint32_t>(chunks.size()));
  for (const Digest& chunk : chunks) out.digest(chunk);
  return wrapResource(ResourceType::ChunkList, kChunkListResourceVersion,
                      out.bytes());
}

Expected<std::vector<Digest>> decodeChunkList(std::string_view resource,
                                              std::string_view what) {
  Expected<Resource> unwrapped = unwrapResource(
      resource, ResourceType::ChunkList, kChunkListResourceVersion, what);
  if (!unwrapped) return unwrapped.error();
  return fields::decode(what, [&] {
    msgpack::object_handle handle = fields::parse(unwrapped->payload);
    const msgpack::object_array& items = fields::array(handle.get());
    // Checked before reserve(), so a damaged count can reserve no more than one list's worth of
    // digests.
    if (items.size > kChunkListLength) {
      throw fields::Malformed("more digests than a list holds");
    }
    std::vector<Digest> chunks;
    chunks.reserve(items.size);
    for (std::uint32_t i = 0; i < items.size; ++i) {
      chunks.push_back(fields::digest(items.ptr[i]));
    }
    return chunks;
  });
}

std::string chunkListObjectName(const Digest& list) {
  return "lists/" + hexDigest(list);
}

}  // namespace korvalen::snapshot
