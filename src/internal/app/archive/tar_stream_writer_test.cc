#include "archive/tar_stream_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/test_archive.h"

namespace korvalen {
namespace tar_stream_writer_test {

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
  EXPECT_EQ(tar.size(), 10240u);
  EXPECT_EQ(tar.substr(512, 4), std::string("abc\0", 4));
  EXPECT_EQ(tar.substr(1024, 1), "b");
  EXPECT_EQ(tar.substr(1536), std::string(10240 - 1536, '\0'));
  EXPECT_EQ(testing::rawTarHeaders(tar).size(), 2u);
}

TEST(TarStreamWriterTest, EndIsPaddedToTheNextRecord) {
  std::string tar;
  TarStreamWriter writer([&tar](std::string_view data) {
    tar.append(data);
    return Error();
  });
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
  EXPECT_EQ(tooMuch.close(), err) << "the first error sticks";

  TarStreamWriter tooLittle([](std::string_view) { return Error(); });
  ASSERT_FALSE(tooLittle.writeHeader("a", fileInfo(2)));
  ASSERT_FALSE(tooLittle.writeData("a"));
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
  EXPECT_EQ(calls, 1) << "nothing is written after a failure";
}

}  // namespace tar_stream_writer_test
}  // namespace korvalen
