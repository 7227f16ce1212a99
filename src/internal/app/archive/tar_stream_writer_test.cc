/*
 * Drives a TarStreamWriter with an in-memory sink that appends to a string, or one that always
 * fails, and checks the bytes at fixed ustar offsets. The tests cover padding of entry data to
 * 512-byte blocks, padding of the archive's end to a 10240-byte record, checking data sizes
 * against the header, the first error sticking across calls, and the header's mode and time being
 * filtered.
 */
#include "archive/tar_stream_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "support/test_archive.h"

namespace korvalen {
namespace tar_stream_writer_test {

// A regular 0644 file with a fixed, past mtime and zero nanoseconds; every other field is zero, so
// uid and gid are 0.
struct stat fileInfo(off_t size) {
  struct stat info {};
  info.st_mode = S_IFREG | 0644;
  info.st_size = size;
  info.st_mtim.tv_sec = 1700000000;
  return info;
}

TEST(TarStreamWriterTest, PadsEntriesAndTheEndOfTheArchive) {
  std::string tar;
  TarStreamWriter writer([&tar](std::string_view data) {
    tar.append(data);
    return Error();
  });
  ASSERT_FALSE(writer.writeHeader("a", fileInfo(3)));
  ASSERT_FALSE(writer.writeData("abc"));
  ASSERT_FALSE(writer.writeHeader("b", fileInfo(0)));
  ASSERT_FALSE(writer.close());
  // Header a (512) + "abc" padded to 512 + header b (512) = 1536, since b's size 0 adds no
  // padding; two zero blocks give 2560, which rounds up to one record.
  EXPECT_EQ(tar.size(), 10240u);
  // Offset 512 is a's data block, and the byte after "abc" is padding.
  EXPECT_EQ(tar.substr(512, 4), std::string("abc\0", 4));
  EXPECT_EQ(tar.substr(1024, 1), "b");
  // Everything after b's header is end blocks and record padding.
  EXPECT_EQ(tar.substr(1536), std::string(10240 - 1536, '\0'));
  EXPECT_EQ(testing::rawTarHeaders(tar).size(), 2u);
}

TEST(TarStreamWriterTest, EndIsPaddedToTheNextRecord) {
  std::string tar;
  TarStreamWriter writer([&tar](std::string_view data) {
    tar.append(data);
    return Error();
  });
  // 9216 is a multiple of 512, so this entry gets no padding of its own.
  ASSERT_FALSE(writer.writeHeader("big", fileInfo(9 * 1024)));
  ASSERT_FALSE(writer.writeData(std::string(9 * 1024, 'x')));
  ASSERT_FALSE(writer.close());
  EXPECT_EQ(tar.size(), 20480u) << "512 + 9216 + 1024 needs two records";
}

TEST(TarStreamWriterTest, DataMustMatchTheHeaderSize) {
  TarStreamWriter tooMuch([](std::string_view) { return Error(); });
  ASSERT_FALSE(tooMuch.writeHeader("a", fileInfo(2)));
  Error err = tooMuch.writeData("abc");
  EXPECT_EQ(err.message(),
            "tar entry a received more data than its header's size");
  // close goes through finishEntry, which returns the stored error before checking sizes.
  EXPECT_EQ(tooMuch.close(), err) << "the first error sticks";

  TarStreamWriter tooLittle([](std::string_view) { return Error(); });
  ASSERT_FALSE(tooLittle.writeHeader("a", fileInfo(2)));
  ASSERT_FALSE(tooLittle.writeData("a"));
  // Header size 2 minus 1 byte written leaves 1, which close reports.
  EXPECT_EQ(tooLittle.close().message(),
            "tar entry a is missing 1 bytes of data");
}

TEST(TarStreamWriterTest, SinkErrorsComeBackUnchanged) {
  const Error diskFull = makeError("write x: no space left on device");
  int calls = 0;
  TarStreamWriter writer([&](std::string_view) {
    ++calls;
    return diskFull;
  });
  EXPECT_EQ(writer.writeHeader("a", fileInfo(1)), diskFull);
  EXPECT_EQ(writer.writeData("a"), diskFull);
  EXPECT_EQ(writer.close(), diskFull);
  // The header's emit is the only sink call: the error is stored, and the later calls return it
  // before reaching emit.
  EXPECT_EQ(calls, 1) << "nothing is written after a failure";
}

// What extracting the archive as root would give back: plain permissions,
// never a set-id or sticky bit, and no time in the future.
TEST(TarStreamWriterTest, HeadersCarryPlainPermissionsAndNoFutureTime) {
  const std::time_t now = std::time(nullptr);
  const struct {
    mode_t mode;
    timespec mtime;
    unsigned perm;
    std::int64_t earliest;
    // The future case is clamped to the time when writeHeader runs, which may be later than `now`.
    std::int64_t latest;  // 0: now, read after writing
  } cases[] = {
      {S_IFREG | 04755, {1700000000, 0}, 0755, 1700000000, 1700000000},
      {S_IFREG | 02640, {1700000000, 999999999}, 0640, 1700000000, 1700000000},
      {S_IFDIR | 01777, {1700000000, 500000000}, 0777, 1700000000, 1700000000},
      {S_IFREG | 06777, {now + 86400, 0}, 0777, now, 0},
      {S_IFREG | 0600, {now, 999999999}, 0600, now, now},
  };
  for (const auto& c : cases) {
    std::string tar;
    TarStreamWriter writer([&tar](std::string_view data) {
      tar.append(data);
      return Error();
    });
    struct stat info = fileInfo(0);
    info.st_mode = c.mode;
    info.st_mtim = c.mtime;
    ASSERT_FALSE(writer.writeHeader("entry", info));
    ASSERT_FALSE(writer.close());
    // Read after close, so it is no earlier than the clamped time.
    const std::int64_t latest = c.latest == 0 ? std::time(nullptr) : c.latest;
    ASSERT_EQ(testing::rawTarHeaders(tar).size(), 1u);
    // The ustar mode field at 100 and the time field at 136, in octal.
    EXPECT_EQ(std::stoul(tar.substr(100, 7), nullptr, 8), c.perm)
        << std::oct << c.mode;
    // 11 octal digits; the 12th byte of the field is its terminator.
    const std::int64_t mtime = std::stoll(tar.substr(136, 11), nullptr, 8);
    EXPECT_GE(mtime, c.earliest) << c.mtime.tv_sec;
    EXPECT_LE(mtime, latest) << c.mtime.tv_sec;
  }
}

}  // namespace tar_stream_writer_test
}  // namespace korvalen
