// Encoding of tar entry headers: POSIX ustar, with a PAX extended header
// in front only for the values that ustar cannot hold.
//
// libarchive's tar writers append "/" to every directory name, while the
// archives of this tool name directories without it ("bundle", not
// "bundle/"), so the header blocks are encoded here; the format is small
// and fixed. libarchive remains the reader the tests check archives with.
#pragma once

#include <cstdint>
#include <string>

namespace korvalen {

inline constexpr std::size_t kTarBlockSize = 512;

enum class TarEntryType : char { RegularFile = '0', Directory = '5' };

struct TarHeader {
  std::string name;  // "/" separators, no trailing slash
  TarEntryType type = TarEntryType::RegularFile;
  std::uint32_t mode = 0;  // permission bits with set-id and sticky bits
  std::int64_t size = 0;   // regular files only
  std::int64_t mtime = 0;  // whole seconds since the epoch
  std::int64_t uid = 0;
  std::int64_t gid = 0;
  std::string uname;  // empty when unknown
  std::string gname;
};

// The blocks that introduce one entry: the ustar header, preceded by a PAX
// extended header (its own header block and its records) when a value does
// not fit: a name longer than ustar's name and prefix fields allow or not
// ASCII, an owner name longer than 32 bytes or not ASCII, ids of 2^21 or
// more, a size of 8 GiB or more, a time before 1970 or past 2242. Always a
// whole number of 512-byte blocks.
std::string encodeTarHeader(const TarHeader& header);

}  // namespace korvalen
