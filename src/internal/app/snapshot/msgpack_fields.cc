/*
 * Type-checked readers over parsed MessagePack objects, each throwing Malformed on any mismatch so
 * that fields::decode can turn it into an error naming the object. parse bounds how much a payload
 * can make the unpacker allocate and how deeply it may nest. Callers parse a payload, keep the
 * returned handle alive, and pull values out by key or by array position through these readers.
 */
#include "snapshot/msgpack_fields.h"

#include <algorithm>

namespace korvalen::snapshot::fields {

msgpack::object_handle parse(std::string_view payload) {
  // Objects of a repository are at most a few MiB of payload; the limits
  // keep a hostile one from making the reader allocate far beyond that.
  const msgpack::unpack_limit limits(/*array=*/10000000, /*map=*/1000,
                                     /*str=*/1 << 20, /*bin=*/1 << 20,
                                     /*ext=*/0, /*depth=*/16);
  // The depth limit of 16 keeps deeply nested input from being followed further; the size limits
  // make an oversized array, map, string or binary fail the parse.
  return msgpack::unpack(payload.data(), payload.size(), nullptr, nullptr,
                         limits);
}

const msgpack::object* optionalMember(const msgpack::object& map,
                                      std::string_view key) {
  // A non-map throws, so a null result only ever means the key is absent.
  if (map.type != msgpack::type::MAP) throw Malformed("a map is expected");
  for (std::uint32_t i = 0; i < map.via.map.size; ++i) {
    const msgpack::object_kv& pair = map.via.map.ptr[i];
    // Keys that are not strings are skipped; with a linear scan, the first of two equal keys wins.
    if (pair.key.type == msgpack::type::STR &&
        std::string_view(pair.key.via.str.ptr, pair.key.via.str.size) == key) {
      return &pair.val;
    }
  }
  return nullptr;
}

const msgpack::object& member(const msgpack::object& map,
                              std::string_view key) {
  const msgpack::object* found = optionalMember(map, key);
  if (found == nullptr) {
    // The message names the key, so the error says which member a malformed object lacks.
    throw Malformed("member \"" + std::string(key) + "\" is missing");
  }
  return *found;
}

std::string text(const msgpack::object& value) {
  if (value.type != msgpack::type::STR) throw Malformed("text expected");
  return std::string(value.via.str.ptr, value.via.str.size);
}

std::uint64_t unsignedInt(const msgpack::object& value) {
  // A negative value is rejected here rather than reinterpreted as a large unsigned one.
  if (value.type != msgpack::type::POSITIVE_INTEGER) {
    throw Malformed("an unsigned integer expected");
  }
  return value.via.u64;
}

std::int64_t signedInt(const msgpack::object& value) {
  if (value.type == msgpack::type::NEGATIVE_INTEGER) return value.via.i64;
  // Both encodings are accepted, but a positive value above INT64_MAX, such as 2^63, is refused
  // instead of wrapping negative.
  if (value.type == msgpack::type::POSITIVE_INTEGER &&
      value.via.u64 <= static_cast<std::uint64_t>(INT64_MAX)) {
    return static_cast<std::int64_t>(value.via.u64);
  }
  throw Malformed("an integer expected");
}

bool boolean(const msgpack::object& value) {
  if (value.type != msgpack::type::BOOLEAN)
    throw Malformed("a boolean expected");
  return value.via.boolean;
}

Digest digest(const msgpack::object& value) {
  Digest out{};
  // Only a binary of exactly the digest's size passes; a string of the right length, or a binary
  // one byte short, is refused.
  if (value.type != msgpack::type::BIN || value.via.bin.size != out.size()) {
    throw Malformed("a 32-byte digest expected");
  }
  std::copy_n(reinterpret_cast<const std::uint8_t*>(value.via.bin.ptr),
              out.size(), out.begin());
  return out;
}

// The returned reference points into the parsed objects and is valid only while their handle
// lives.
const msgpack::object_array& array(const msgpack::object& value) {
  if (value.type != msgpack::type::ARRAY) throw Malformed("an array expected");
  return value.via.array;
}

}  // namespace korvalen::snapshot::fields
