/*
 * Builds pack objects and reads their indexes back. A pack is the chunk frames back to back, then
 * its encoded pack index, then that index's length as 8 little-endian bytes. PackBuilder appends
 * frames while recording each one's offset, finish() seals and hashes the pack and resets the
 * builder, and readPackIndex works from the tail of a stored pack. A pack's object name comes from
 * its BLAKE3 digest.
 */
#include "snapshot/pack_format.h"

#include "snapshot/blake3.h"
#include "snapshot/little_endian.h"

namespace korvalen::snapshot {

std::string packObjectName(const Digest& pack) {
  const std::string hex = hexDigest(pack);
  // The first two hex digits become a folder: a digest whose hex begins "abcd" is stored as
  // "packs/ab/abcd…".
  return "packs/" + hex.substr(0, 2) + "/" + hex;
}

void PackBuilder::adoptBuffer(std::string buffer) {
  // Ignored once frames are pending, so the recorded offsets keep matching the data; clear()
  // empties the adopted buffer but keeps its capacity.
  if (!entries_.empty()) return;
  data_ = std::move(buffer);
  data_.clear();
}

void PackBuilder::add(const Digest& chunk, std::string_view frame,
                      std::uint32_t rawLength) {
  // The last chunk may pass the expected size; the pack index follows.
  if (data_.empty() && data_.capacity() < expectedSize_ + (1 << 20)) {
    data_.reserve(expectedSize_ + (1 << 20));
  }
  // The offset is the size before appending, so the first frame starts at 0.
  entries_.push_back({chunk, data_.size(),
                      static_cast<std::uint32_t>(frame.size()), rawLength});
  data_.append(frame);
}

PackBuilder::Finished PackBuilder::finish() {
  Finished done;
  done.bytes = std::move(data_);
  const std::string index = encodePackIndex(entries_);
  done.bytes.reserve(done.bytes.size() + index.size() + 8);
  done.bytes.append(index);
  appendLittleEndian(done.bytes, static_cast<std::uint64_t>(index.size()));
  // The digest covers frames, index and trailer, so the name commits to the whole stored object.
  done.digest = blake3(done.bytes.data(), done.bytes.size());
  done.entries = std::move(entries_);
  // data_ was moved from; clear() makes it certainly empty for the next pack.
  data_.clear();
  entries_.clear();
  return done;
}

Expected<std::vector<PackEntry>> readPackIndex(std::string_view pack,
                                               std::string_view what) {
  // Anything shorter than 8 bytes cannot even hold the length trailer.
  if (pack.size() < 8) return errorf("{} is damaged: too short", what);
  const auto length =
      readLittleEndian<std::uint64_t>(pack.data() + pack.size() - 8);
  // Comparing against size minus 8 keeps `start` from underflowing: a 100-byte pack with a stored
  // length of 92 gives start 0, while 93 is refused.
  if (length > pack.size() - 8) {
    return errorf("{} is damaged: its index length is out of range", what);
  }
  const std::size_t start = pack.size() - 8 - static_cast<std::size_t>(length);
  Expected<std::vector<PackEntry>> entries = decodePackIndex(
      pack.substr(start, static_cast<std::size_t>(length)), what);
  if (!entries) return entries.error();
  for (const PackEntry& entry : *entries) {
    // Each entry must lie wholly before the index; writing it as `start - offset` avoids the
    // overflow that `offset + length` could hit.
    if (entry.offset > start || entry.length > start - entry.offset) {
      return errorf("{} is damaged: an entry lies outside its chunks", what);
    }
  }
  return entries;
}

}  // namespace korvalen::snapshot
