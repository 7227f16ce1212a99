/*
 * Builds the blocks for one tar entry. encodeTarHeader fills UstarFields with each value ustar can
 * hold. For each value it cannot hold, it adds a record to PaxRecords, keyed by PAX name, while
 * the ustar field keeps ASCII-only truncated text or zero. If any record exists, encodePaxHeader
 * puts an 'x' header block and the records, padded to whole blocks, ahead of the ustar block.
 */
#include "archive/tar_header.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string_view>

namespace korvalen {
namespace {

struct Field {
  std::size_t offset;
  std::size_t size;
};

// The ustar header layout.
constexpr Field kName{0, 100};
constexpr Field kMode{100, 8};
constexpr Field kUid{108, 8};
constexpr Field kGid{116, 8};
constexpr Field kSize{124, 12};
constexpr Field kMtime{136, 12};
constexpr Field kChecksum{148, 8};
constexpr Field kTypeflag{156, 1};
constexpr Field kMagic{257, 6};
constexpr Field kVersion{263, 2};
constexpr Field kUname{265, 32};
constexpr Field kGname{297, 32};
constexpr Field kDevMajor{329, 8};
constexpr Field kDevMinor{337, 8};
constexpr Field kPrefix{345, 155};

constexpr char kPaxTypeflag = 'x';
constexpr std::uint32_t kPaxHeaderMode = 0644;

// Everything that goes into one ustar block, already reduced to what the
// fields can hold.
struct UstarFields {
  std::string name;
  std::string prefix;
  char typeflag = '0';
  std::uint32_t mode = 0;
  std::int64_t size = 0;
  std::int64_t mtime = 0;
  std::int64_t uid = 0;
  std::int64_t gid = 0;
  std::string uname;
  std::string gname;
};

// PAX records by key; readers apply them in any order, and a sorted order
// keeps the output stable.
using PaxRecords = std::map<std::string, std::string>;

bool isAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80 || c == '\0') return false;
  }
  return true;
}

// Drops non-ASCII and NUL bytes rather than replacing them, and stops at maxSize kept bytes. A
// name of "caf" plus two UTF-8 bytes becomes "caf".
std::string asciiOnly(std::string_view text, std::size_t maxSize) {
  std::string ascii;
  for (char c : text) {
    if (ascii.size() == maxSize) break;
    if (static_cast<unsigned char>(c) < 0x80 && c != '\0') ascii += c;
  }
  return ascii;
}

// An octal field holds size-1 digits and a terminating NUL.
bool fitsOctal(std::int64_t value, Field field) {
  if (value < 0) return false;
  const std::size_t digits = field.size - 1;
  // The 12-byte size and mtime fields take values below 2^33, so 8 GiB is the first size that does
  // not fit. The 8-byte uid and gid fields stop below 2^21, which is 2097152. Negative values
  // never fit.
  return static_cast<std::uint64_t>(value) < (std::uint64_t{1} << (3 * digits));
}

// Truncates to the field's width. Text that fills the field exactly gets no terminator, and
// shorter text leaves the rest as the zeros the block started with.
void putText(std::string& block, Field field, std::string_view text) {
  const std::size_t size = std::min(text.size(), field.size);
  std::copy_n(text.begin(), size, block.begin() + field.offset);
}

void putOctal(std::string& block, Field field, std::int64_t value) {
  // The value is zero-padded to size-1 digits, leaving the last byte NUL: mode 0644 in the 8-byte
  // field becomes "0000644" followed by a NUL.
  putText(block, field, fmt::format("{:0{}o}", value, field.size - 1));
}

struct SplitName {
  std::string prefix;
  std::string name;
};

// A long ASCII name may be split at a "/" into ustar's prefix (155 bytes)
// and name (100 bytes) fields.
std::optional<SplitName> splitForUstar(const std::string& name) {
  if (!isAscii(name)) return std::nullopt;
  if (name.size() <= kName.size) return SplitName{"", name};
  // The slash may sit at index 155 at most, so the prefix is at most 155 bytes. For 150 'p', a
  // slash and 100 'f', the slash at 150 leaves a 100-byte name. With 156 'p' the slash at 156 is
  // out of reach, so the name goes to PAX.
  const std::size_t searchEnd = std::min(name.size(), kPrefix.size + 1);
  const std::size_t slash = name.rfind('/', searchEnd - 1);
  if (slash == std::string::npos || slash == 0) return std::nullopt;
  const std::size_t suffixSize = name.size() - slash - 1;
  if (suffixSize == 0 || suffixSize > kName.size) return std::nullopt;
  return SplitName{name.substr(0, slash), name.substr(slash + 1)};
}

void setName(UstarFields& fields, PaxRecords& pax, const std::string& name) {
  if (std::optional<SplitName> split = splitForUstar(name)) {
    fields.prefix = split->prefix;
    fields.name = split->name;
    return;
  }
  // The PAX record keeps the whole name; the ustar field gets what asciiOnly leaves of it.
  pax["path"] = name;
  fields.name = asciiOnly(name, kName.size);
}

std::string ownerName(PaxRecords& pax, const char* key, Field field,
                      const std::string& name) {
  // A 32-byte name fills its field exactly, without a NUL, and still fits.
  if (isAscii(name) && name.size() <= field.size) return name;
  pax[key] = name;
  return asciiOnly(name, field.size);
}

std::int64_t number(PaxRecords& pax, const char* key, Field field,
                    std::int64_t value) {
  if (fitsOctal(value, field)) return value;
  pax[key] = std::to_string(value);
  return 0;
}

// "<length> <key>=<value>\n", where the length counts the whole record,
// its own digits included.
std::string paxRecord(const std::string& key, const std::string& value) {
  // rest counts the space, key, '=', value and newline. The loop adds the length's own digits
  // until the length is stable. For key "a" with value "bcdef", rest is 9 and the first guess is
  // 10. "10" has two digits, so the length becomes 9+2=11, which holds: "11 a=bcdef\n".
  const std::size_t rest = 1 + key.size() + 1 + value.size() + 1;
  std::size_t length = rest + std::to_string(rest).size();
  while (rest + std::to_string(length).size() != length) {
    length = rest + std::to_string(length).size();
  }
  return fmt::format("{} {}={}\n", length, key, value);
}

std::string padToBlock(std::string data) {
  // Rounds up to a multiple of 512 with NUL bytes: 30 bytes become 512, and an empty string stays
  // empty.
  data.resize((data.size() + kTarBlockSize - 1) / kTarBlockSize * kTarBlockSize,
              '\0');
  return data;
}

std::string encodeUstarBlock(const UstarFields& fields) {
  std::string block(kTarBlockSize, '\0');
  putText(block, kName, fields.name);
  putOctal(block, kMode, fields.mode);
  putOctal(block, kUid, fields.uid);
  putOctal(block, kGid, fields.gid);
  putOctal(block, kSize, fields.size);
  putOctal(block, kMtime, fields.mtime);
  block[kTypeflag.offset] = fields.typeflag;
  putText(block, kMagic, std::string_view("ustar\0", 6));
  putText(block, kVersion, "00");
  putText(block, kUname, fields.uname);
  putText(block, kGname, fields.gname);
  putOctal(block, kDevMajor, 0);
  putOctal(block, kDevMinor, 0);
  putText(block, kPrefix, fields.prefix);
  // The checksum is computed with its own field read as eight spaces, and
  // written as six digits, a NUL and a space.
  putText(block, kChecksum, "        ");
  unsigned checksum = 0;
  for (char c : block) checksum += static_cast<unsigned char>(c);
  putText(block, kChecksum, fmt::format("{:06o}", checksum));
  block[kChecksum.offset + 6] = '\0';
  return block;
}

// Named like the entry but inside a PaxHeaders directory, as other tar
// writers do, so that a reader without PAX support extracts it harmlessly.
std::string paxHeaderName(const std::string& name) {
  // "bundle/file.txt" becomes "bundle/PaxHeaders/file.txt", and a bare "a" becomes "PaxHeaders/a".
  // The result is cut to 100 ASCII bytes because this name gets no PAX record of its own.
  const std::size_t slash = name.rfind('/');
  const std::string dir =
      slash == std::string::npos ? "" : name.substr(0, slash + 1);
  const std::string base =
      slash == std::string::npos ? name : name.substr(slash + 1);
  return asciiOnly(dir + "PaxHeaders/" + base, kName.size);
}

std::string encodePaxHeader(const UstarFields& entry, const PaxRecords& pax,
                            const std::string& fullName) {
  std::string records;
  for (const auto& [key, value] : pax) records += paxRecord(key, value);
  UstarFields fields;
  fields.name = paxHeaderName(fullName);
  fields.typeflag = kPaxTypeflag;
  fields.mode = kPaxHeaderMode;
  fields.size = static_cast<std::int64_t>(records.size());
  // entry.mtime is the already reduced value, so it is 0 when the real time went into a record.
  fields.mtime = entry.mtime;
  return encodeUstarBlock(fields) + padToBlock(std::move(records));
}

}  // namespace

std::string encodeTarHeader(const TarHeader& header) {
  UstarFields fields;
  PaxRecords pax;
  setName(fields, pax, header.name);
  fields.typeflag = static_cast<char>(header.type);
  // Keeps the permission, set-id and sticky bits and drops any bits above them.
  fields.mode = header.mode & 07777;
  fields.size = number(pax, "size", kSize, header.size);
  fields.mtime = number(pax, "mtime", kMtime, header.mtime);
  fields.uid = number(pax, "uid", kUid, header.uid);
  fields.gid = number(pax, "gid", kGid, header.gid);
  fields.uname = ownerName(pax, "uname", kUname, header.uname);
  fields.gname = ownerName(pax, "gname", kGname, header.gname);
  if (pax.empty()) return encodeUstarBlock(fields);
  // The extended header must come first because it applies to the ustar entry that follows.
  return encodePaxHeader(fields, pax, header.name) + encodeUstarBlock(fields);
}

}  // namespace korvalen
