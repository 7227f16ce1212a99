/*
 * Checks encodeTarHeader in two ways: on the raw bytes, block count and typeflags, and through
 * libarchive reading the blocks back. The case table places values just inside and just outside
 * each ustar limit. It expects an 'x' extended header with the matching record exactly when a
 * limit is crossed, and every original value read back either way.
 */
#include "archive/tar_header.h"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "support/test_archive.h"

namespace korvalen {
namespace tar_header_test {

using ::testing::HasSubstr;

// Baseline values all fit ustar, so only a case's own change can call for PAX.
TarHeader fileHeader(std::string name) {
  TarHeader header;
  header.name = std::move(name);
  header.mode = 0644;
  header.size = 5;
  header.mtime = 1700000000;
  header.uid = 1000;
  header.gid = 1000;
  header.uname = "korvalen";
  header.gname = "staff";
  return header;
}

// What libarchive makes of the header as the first entry of a stream.
struct ReadBack {
  std::string name;
  std::int64_t size;
  std::int64_t mtime;
  std::int64_t uid;
  std::int64_t gid;
  std::string uname;
  std::string gname;
  unsigned perm;
  unsigned type;
};

ReadBack readBack(const std::string& blocks) {
  // Twenty zero blocks after the entry give the reader an end of archive.
  std::string tar = blocks + std::string(10240, '\0');
  archive* a = archive_read_new();
  archive_read_support_format_tar(a);
  archive_read_open_memory(a, tar.data(), tar.size());
  archive_entry* entry = nullptr;
  int rc = archive_read_next_header(a, &entry);
  EXPECT_GE(rc, ARCHIVE_WARN) << archive_error_string(a);
  // In the C locale libarchive cannot convert UTF-8 names and hands out
  // the bytes as they are through the plain accessors.
  const char* name = archive_entry_pathname(entry);
  const char* uname = archive_entry_uname(entry);
  const char* gname = archive_entry_gname(entry);
  // Null text accessors become empty strings so that the comparisons below stay defined.
  ReadBack result{name ? name : "",
                  archive_entry_size(entry),
                  archive_entry_mtime(entry),
                  archive_entry_uid(entry),
                  archive_entry_gid(entry),
                  uname ? uname : "",
                  gname ? gname : "",
                  archive_entry_perm(entry),
                  archive_entry_filetype(entry)};
  archive_read_free(a);
  return result;
}

// Returns the typeflag of each raw header block in order, so a PAX entry reads as {'x', '0'}.
std::vector<char> typeflags(const std::string& blocks) {
  std::vector<char> flags;
  for (const auto& header : testing::rawTarHeaders(blocks)) {
    flags.push_back(header.typeflag);
  }
  return flags;
}

struct HeaderCase {
  std::string what;
  TarHeader header;
  bool needsPax;
  std::string paxRecord;  // expected inside the extended header
};

std::vector<HeaderCase> headerCases() {
  // Copies the baseline header and applies one change to it.
  auto with = [](auto change) {
    TarHeader header = fileHeader("bundle/file.txt");
    change(header);
    return header;
  };
  // Each limit is probed from both sides. A 100-byte name fits, and 101 bytes without a slash do
  // not. 150+1+100 bytes split at the slash, while a slash at index 156 is past the prefix. 2^33-1
  // is the largest size, and 8 GiB needs PAX. 2097152 is the first uid too large. 32 user-name
  // bytes fit, and 33 do not.
  return {
      {"plain", fileHeader("bundle/file.txt"), false, ""},
      {"100-byte name", fileHeader(std::string(100, 'n')), false, ""},
      {"101-byte name without a slash", fileHeader(std::string(101, 'n')), true,
       "path=" + std::string(101, 'n')},
      {"splittable long path",
       fileHeader(std::string(150, 'p') + "/" + std::string(100, 'f')), false,
       ""},
      {"path too long to split",
       fileHeader(std::string(156, 'p') + "/" + std::string(10, 'f')), true,
       "path="},
      {"UTF-8 name", fileHeader("bundle/caf\xC3\xA9"), true,
       "path=bundle/caf\xC3\xA9"},
      {"8 GiB file", with([](TarHeader& h) { h.size = 8LL << 30; }), true,
       "size=8589934592"},
      {"largest ustar size",
       with([](TarHeader& h) { h.size = (8LL << 30) - 1; }), false, ""},
      {"large uid", with([](TarHeader& h) { h.uid = 2097152; }), true,
       "uid=2097152"},
      {"large gid", with([](TarHeader& h) { h.gid = 4000000000; }), true,
       "gid=4000000000"},
      {"32-byte user name",
       with([](TarHeader& h) { h.uname = std::string(32, 'u'); }), false, ""},
      {"33-byte user name",
       with([](TarHeader& h) { h.uname = std::string(33, 'u'); }), true,
       "uname=" + std::string(33, 'u')},
      {"UTF-8 group name", with([](TarHeader& h) { h.gname = "gr\xC3\xBCn"; }),
       true, "gname=gr\xC3\xBCn"},
      {"time before 1970", with([](TarHeader& h) { h.mtime = -1; }), true,
       "mtime=-1"},
  };
}

TEST(TarHeaderTest, ExtendedHeaderOnlyWhenAValueDoesNotFit) {
  for (const HeaderCase& c : headerCases()) {
    const std::string blocks = encodeTarHeader(c.header);
    EXPECT_EQ(blocks.size() % kTarBlockSize, 0u) << c.what;
    if (c.needsPax) {
      EXPECT_THAT(typeflags(blocks), ::testing::ElementsAre('x', '0'))
          << c.what;
      EXPECT_THAT(blocks, HasSubstr(c.paxRecord)) << c.what;
    } else {
      EXPECT_THAT(typeflags(blocks), ::testing::ElementsAre('0')) << c.what;
    }
    ReadBack back = readBack(blocks);
    // For split names this confirms that prefix and name are rejoined at the slash. For PAX cases
    // it confirms that the record overrides the truncated or zeroed ustar value.
    EXPECT_EQ(back.name, c.header.name) << c.what;
    EXPECT_EQ(back.size, c.header.size) << c.what;
    EXPECT_EQ(back.mtime, c.header.mtime) << c.what;
    EXPECT_EQ(back.uid, c.header.uid) << c.what;
    EXPECT_EQ(back.gid, c.header.gid) << c.what;
    EXPECT_EQ(back.uname, c.header.uname) << c.what;
    EXPECT_EQ(back.gname, c.header.gname) << c.what;
  }
}

TEST(TarHeaderTest, DirectoriesKeepTheirNameAndMode) {
  TarHeader header = fileHeader("bundle");
  header.type = TarEntryType::Directory;
  header.mode = 01777;
  header.size = 0;
  const std::string blocks = encodeTarHeader(header);
  ASSERT_EQ(blocks.size(), kTarBlockSize);
  // The name is followed by a NUL, with no trailing slash; byte 156 is the typeflag.
  EXPECT_EQ(blocks.substr(0, 7), std::string("bundle\0", 7));
  EXPECT_EQ(blocks[156], '5');
  ReadBack back = readBack(blocks);
  EXPECT_EQ(back.type, AE_IFDIR);
  // 01777 keeps the sticky bit through the 07777 mask.
  EXPECT_EQ(back.perm, 01777u);
}

TEST(TarHeaderTest, ChecksumAndFieldLayout) {
  const std::string block = encodeTarHeader(fileHeader("a"));
  EXPECT_EQ(block.substr(100, 8), std::string("0000644\0", 8));
  // Size 5 is written as eleven octal digits and a NUL.
  EXPECT_EQ(block.substr(124, 12), std::string("00000000005\0", 12));
  EXPECT_EQ(block.substr(257, 8), std::string("ustar\0"
                                              "00",
                                              8));
  unsigned sum = 0;
  for (std::size_t i = 0; i < block.size(); ++i) {
    // Recomputes the checksum with bytes 148 to 155 read as spaces, the same rule the encoder
    // follows.
    sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(block[i]);
  }
  EXPECT_EQ(block.substr(148, 8),
            fmt::format("{:06o}", sum) + std::string("\0 ", 2));
}

// A record's length counts its own digits: "9 a=bcd\n" is 9 bytes, and a
// value one longer moves to two digits: "11 a=bcde\n" is 11 bytes.
TEST(TarHeaderTest, PaxRecordLengthsCountTheirOwnDigits) {
  // Every size from 90 to 109 is over 32, so uname goes to PAX. At 90 the record is 98 bytes
  // without its length. The first guess of 100 needs three digits, so the length becomes 101.
  for (std::size_t nameSize = 90; nameSize < 110; ++nameSize) {
    // The 101-byte name adds a path record, which sorts before uname and ends with the newline the
    // search below relies on.
    TarHeader header = fileHeader(std::string(101, 'n'));
    header.uname = std::string(nameSize, 'u');
    const std::string blocks = encodeTarHeader(header);
    const std::string record = "uname=" + header.uname + "\n";
    const std::size_t at = blocks.find(record);
    ASSERT_NE(at, std::string::npos);
    // The record begins after the preceding newline, where its length digits start.
    const std::size_t start = blocks.rfind('\n', at) + 1;
    // stoul reads the leading digits and stops at the space.
    const std::size_t length = std::stoul(blocks.substr(start));
    EXPECT_EQ(length, at + record.size() - start) << nameSize;
    EXPECT_EQ(readBack(blocks).uname, header.uname);
  }
}

}  // namespace tar_header_test
}  // namespace korvalen
