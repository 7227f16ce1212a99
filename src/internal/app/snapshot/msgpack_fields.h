// Reading and writing the MessagePack payloads of the repository's
// objects. What a repository holds is read as outside input: every member
// is looked up by name and checked for its type, and a malformed payload
// is an error naming the object, never an exception that escapes.
// Included by the library's own sources only (msgpack-cxx is built
// without Boost there).
#pragma once

#include <msgpack.hpp>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.h"
#include "snapshot/snapshot_repository.h"

namespace korvalen::snapshot::fields {

// Thrown by the readers below and caught by decode().
struct Malformed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Writer {
 public:
  Writer() : packer_(&buffer_) {}
  msgpack::packer<msgpack::sbuffer>& packer() { return packer_; }
  void map(std::uint32_t size) { packer_.pack_map(size); }
  void array(std::uint32_t size) { packer_.pack_array(size); }
  void text(std::string_view value) {
    packer_.pack_str(static_cast<std::uint32_t>(value.size()));
    packer_.pack_str_body(value.data(),
                          static_cast<std::uint32_t>(value.size()));
  }
  void digest(const Digest& value) {
    packer_.pack_bin(static_cast<std::uint32_t>(value.size()));
    packer_.pack_bin_body(reinterpret_cast<const char*>(value.data()),
                          static_cast<std::uint32_t>(value.size()));
  }
  void unsignedInt(std::uint64_t value) { packer_.pack_uint64(value); }
  void signedInt(std::int64_t value) { packer_.pack_int64(value); }
  void boolean(bool value) {
    if (value) {
      packer_.pack_true();
    } else {
      packer_.pack_false();
    }
  }
  std::string bytes() const {
    return std::string(buffer_.data(), buffer_.size());
  }

 private:
  msgpack::sbuffer buffer_;
  msgpack::packer<msgpack::sbuffer> packer_;
};

// Times are stored as nanoseconds since the epoch.
inline std::int64_t nanosecondsOf(std::chrono::system_clock::time_point time) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             time.time_since_epoch())
      .count();
}
inline std::chrono::system_clock::time_point timeOf(std::int64_t nanoseconds) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::nanoseconds(nanoseconds)));
}

// The root of a payload, with bounds on what it may make the reader
// allocate.
msgpack::object_handle parse(std::string_view payload);

const msgpack::object& member(const msgpack::object& map, std::string_view key);
const msgpack::object* optionalMember(const msgpack::object& map,
                                      std::string_view key);
std::string text(const msgpack::object& value);
std::uint64_t unsignedInt(const msgpack::object& value);
std::int64_t signedInt(const msgpack::object& value);
bool boolean(const msgpack::object& value);
Digest digest(const msgpack::object& value);
const msgpack::object_array& array(const msgpack::object& value);

// Runs `read` and turns a malformed payload into "<what> is malformed:
// <why>".
template <typename Read>
auto decode(std::string_view what, Read&& read) -> Expected<decltype(read())> {
  try {
    return read();
  } catch (const std::exception& e) {
    return errorf("{} is malformed: {}", what, e.what());
  }
}

}  // namespace korvalen::snapshot::fields
