/*
 * Tests GzipFileWriter on real files in a temporary directory. Each case opens the file through
 * startAt, writes, calls finish() and only then reads the result back, either decompressed or as
 * raw bytes. The cases cover several write sizes, a fixed header prefix, an empty stream and an
 * error that surfaces only at finish().
 */
#include "archive/gzip_file_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <random>

#include "support/test_archive.h"
#include "support/test_files.h"

namespace korvalen {
namespace gzip_file_writer_test {

using testing::readTestFile;
using testing::TempDir;

// A writer on a new file at `path`.
Expected<std::unique_ptr<GzipFileWriter>> startAt(const std::string& path) {
  // O_TRUNC lets the round-trip test reuse one path for each chunk size. UniqueFd takes the
  // descriptor only once open has succeeded.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return makeError("cannot open " + path);
  return GzipFileWriter::start(UniqueFd(fd), path);
}

// The fixed seed gives the same content on every run. Compressible text lines mixed with random
// single bytes exercise both kinds of input. The result can run past `size` by part of a line.
std::string mixedContent(std::size_t size) {
  std::mt19937 engine(42);
  std::string content;
  while (content.size() < size) {
    if (engine() % 2 == 0) {
      content += "2026-07-02T10:00:00Z INFO request completed\n";
    } else {
      content += static_cast<char>(engine() & 0xFF);
    }
  }
  return content;
}

TEST(GzipFileWriterTest, RoundTripsWhateverTheChunking) {
  TempDir dir;
  const std::string content = mixedContent(1536 * 1024);
  // With 1 << 20 the content takes two writes: one MiB, then the remaining half MiB or a little
  // more.
  for (std::size_t chunk : {1u, 511u, 4096u, 1u << 20}) {
    const std::string path = dir.join("out.gz");
    auto writer = startAt(path);
    ASSERT_TRUE(writer) << writer.error().message();
    // One byte at a time would be slow for the whole content.
    const std::size_t total = chunk == 1 ? 4096 : content.size();
    for (std::size_t at = 0; at < total; at += chunk) {
      ASSERT_FALSE((*writer)->write(
          std::string_view(content).substr(at, std::min(chunk, total - at))));
    }
    ASSERT_FALSE((*writer)->finish());
    EXPECT_TRUE(testing::gunzipFile(path) == content.substr(0, total)) << chunk;
  }
}

TEST(GzipFileWriterTest, HeaderHasNoNameAndNoTime) {
  TempDir dir;
  const std::string path = dir.join("out.gz");
  auto writer = startAt(path);
  ASSERT_TRUE(writer);
  ASSERT_FALSE((*writer)->write("hello"));
  ASSERT_FALSE((*writer)->finish());
  const std::string bytes = readTestFile(path);
  EXPECT_EQ(bytes.substr(0, 10),
            std::string("\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\x03", 10));
}

TEST(GzipFileWriterTest, EmptyStreamIsAValidGzipFile) {
  TempDir dir;
  const std::string path = dir.join("empty.gz");
  auto writer = startAt(path);
  ASSERT_TRUE(writer);
  ASSERT_FALSE((*writer)->finish());
  EXPECT_EQ(testing::gunzipFile(path), "");
}

TEST(GzipFileWriterTest, FailuresAtFinishAreReported) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  auto writer = startAt("/dev/full");
  ASSERT_TRUE(writer);
  // The short write stays inside the writer, so the device's no-space failure can only come back
  // from finish().
  EXPECT_FALSE((*writer)->write("small enough to stay buffered"));
  Error err = (*writer)->finish();
  EXPECT_EQ(err.message(), "write /dev/full: no space left on device");
}

}  // namespace gzip_file_writer_test
}  // namespace korvalen
