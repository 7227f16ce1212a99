/*
 * Tests the tar.gz reader on archives made by createTarball and by the test archive helpers,
 * comparing each result with what libarchive reads from the same file. readAll (by path) and
 * readAllFromStream (through a Reader handing out odd-sized pieces) drain every entry's content
 * into ReadEntry values, so whole archives compare as vectors. Further cases check four things.
 * Damaged, cut or linked archives fail with the archive named in the message. Concatenated gzip
 * members read as one stream. A visitor's error stops the walk.
 */
#include "archive/archive_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>

#include "archive/tarball.h"
#include "support/test_archive.h"
#include "support/test_files.h"

namespace korvalen {
namespace archive_reader_test {

using ::testing::HasSubstr;
using testing::TempDir;

// content holds the bytes read through the Reader; the defaulted == lets vectors of entries
// compare field by field.
struct ReadEntry {
  std::string name;
  bool regularFile;
  std::string content;
  bool operator==(const ReadEntry&) const = default;
};

// Drains each entry in 4 KiB reads and checks that a regular file yields exactly its declared size
// and any other entry yields nothing.
Expected<std::vector<ReadEntry>> readAll(const std::string& path) {
  std::vector<ReadEntry> entries;
  Error err = readTarball(
      path, [&](const ArchiveEntry& entry, Reader& content) -> Error {
        ReadEntry read{entry.name, entry.regularFile, ""};
        char buffer[4096];
        while (true) {
          Expected<std::size_t> n = content.read(buffer, sizeof buffer);
          if (!n) return n.error();
          if (*n == 0) break;
          read.content.append(buffer, *n);
        }
        EXPECT_EQ(static_cast<std::int64_t>(read.content.size()),
                  entry.regularFile ? entry.size : 0)
            << entry.name;
        entries.push_back(std::move(read));
        return Error();
      });
  if (err) return err;
  return entries;
}

// The same entries as libarchive sees them, for comparison.
std::vector<ReadEntry> readWithLibarchive(const std::string& path) {
  std::vector<ReadEntry> entries;
  for (const testing::ArchivedEntry& e : testing::readArchive(path)) {
    // Only AE_IFREG counts as regular, and only its content is kept, to match the reader, which
    // gives other entries no bytes.
    const bool regular = e.type == AE_IFREG;
    entries.push_back({e.name, regular, regular ? e.content : ""});
  }
  return entries;
}

// The ASSERT macros inside a void helper return from the helper only; the failure is recorded, but
// the calling test goes on.
void writeGzip(const std::string& path, const std::string& bytes) {
  gzFile file = gzopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(gzwrite(file, bytes.data(), static_cast<unsigned>(bytes.size())),
            static_cast<int>(bytes.size()));
  ASSERT_EQ(gzclose(file), Z_OK);
}

// The file's name is 125 characters, too long for the 100-byte ustar name field even with a prefix
// split, so the long-name form is exercised. The 70000-byte file spans many blocks and the empty
// file none. EXPECT_GE keeps the two readers from passing by agreeing on a short list.
TEST(ReadTarballTest, ReadsWhatTheWriterWroteAsLibarchiveDoes) {
  TempDir dir;
  const std::string deep = std::string(60, 'd') + "/" + std::string(70, 'e');
  std::filesystem::create_directories(dir.join("tree/backup/" + deep));
  testing::writeTestFile(
      dir.join("tree/backup/" + deep + "/" + std::string(120, 'f') + ".dump"),
      std::string(70000, 'x'));
  testing::writeTestFile(dir.join("tree/backup/empty"), "");
  testing::writeTestFile(dir.join("tree/backup/prefect.dump"), "pgdmp");
  const std::string archive = dir.join("backup.tar.gz");
  ASSERT_TRUE(createTarball(archive, dir.join("tree"), "backup").ok());

  Expected<std::vector<ReadEntry>> ours = readAll(archive);
  ASSERT_TRUE(ours.ok()) << ours.error().message();
  EXPECT_EQ(*ours, readWithLibarchive(archive));
  EXPECT_GE(ours->size(), 5u);
}

// The 150-character name makes this other writer use a long-name form too; the empty callback
// leaves the entries as given.
TEST(ReadTarballTest, ReadsPaxArchivesOfOtherWriters) {
  TempDir dir;
  const std::string archive = dir.join("other.tar.gz");
  std::vector<testing::ArchivedEntry> entries(2);
  entries[0].name = "backup/" + std::string(150, 'n') + ".dump";
  entries[0].type = AE_IFREG;
  entries[0].perm = 0644;
  entries[0].content = "neo4j";
  entries[1].name = "backup/backup_information.json";
  entries[1].type = AE_IFREG;
  entries[1].perm = 0644;
  entries[1].content = "{}";
  testing::writeArchive(archive, entries, [](testing::ArchivedEntry&) {});

  Expected<std::vector<ReadEntry>> ours = readAll(archive);
  ASSERT_TRUE(ours.ok()) << ours.error().message();
  EXPECT_EQ(*ours, readWithLibarchive(archive));
}

TEST(ReadTarballTest, DamagedArchivesFailNamingTheArchive) {
  TempDir dir;
  testing::writeTestFile(dir.join("tree/backup/data"), std::string(5000, 'y'));
  const std::string good = dir.join("good.tar.gz");
  ASSERT_TRUE(createTarball(good, dir.join("tree"), "backup").ok());
  const std::string bytes = testing::readTestFile(good);
  const std::string tar = testing::gunzipFile(good);

  std::string badChecksum = tar;
  badChecksum[0] ^= 1;  // the first entry's name, covered by the checksum
  // 512 * 3 + 100 = 1636 bytes: three whole blocks and the first 100 bytes of a fourth.
  std::string cutData = tar.substr(0, 512 * 3 + 100);

  const struct {
    const char* what;
    std::function<void(const std::string&)> write;
    const char* error;
  } cases[] = {
      {"cut compressed stream",
       [&](const std::string& p) {
         // Half of the gzip file: GzFileReader sees zero bytes with Z_BUF_ERROR and reports an
         // unexpected end of compressed data.
         testing::writeTestFile(p, bytes.substr(0, bytes.size() / 2));
       },
       "unexpected end"},
      {"not gzip at all",
       [&](const std::string& p) {
         // zlib reads data without a gzip header as plain bytes, so the 'z' bytes reach walkTar as
         // a header whose checksum does not match.
         testing::writeTestFile(p, std::string(2048, 'z'));
       },
       "damaged tar header"},
      {"header checksum",
       [&](const std::string& p) { writeGzip(p, badChecksum); },
       "damaged tar header"},
      {"data cut inside an entry",
       [&](const std::string& p) { writeGzip(p, cutData); },
       "unexpected end of archive"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The case's name goes into the path, so each message must name its own file, and it must also
    // carry the case's error text.
    const std::string path = dir.join(std::string("bad-") + c.what);
    c.write(path);
    Expected<std::vector<ReadEntry>> read = readAll(path);
    ASSERT_FALSE(read.ok());
    EXPECT_THAT(read.error().message(),
                HasSubstr("failed to read archive " + path + ": "));
    EXPECT_THAT(read.error().message(), HasSubstr(c.error));
  }
}

// Bytes of a string in pieces of odd sizes, as a decrypting or network
// stream hands them out.
class PiecewiseReader : public Reader {
 public:
  // Piece sizes follow 1 + (calls * 7919) % 9000, that is 1, 7920, 6839 and so on, so reads end at
  // varied points within the gzip data. Once every byte is handed out, it returns 0.
  explicit PiecewiseReader(std::string bytes) : bytes_(std::move(bytes)) {}
  Expected<std::size_t> read(char* buffer, std::size_t size) override {
    const std::size_t n =
        std::min({size, bytes_.size() - offset_, 1 + (calls_++ * 7919) % 9000});
    std::copy_n(bytes_.data() + offset_, n, buffer);
    offset_ += n;
    return n;
  }

 private:
  std::string bytes_;
  std::size_t offset_ = 0;
  std::size_t calls_ = 0;
};

// Does what readAll does, but through InflatingReader under the name "stream", and without the
// size check.
Expected<std::vector<ReadEntry>> readAllFromStream(const std::string& bytes) {
  PiecewiseReader source(bytes);
  std::vector<ReadEntry> entries;
  Error err = readTarball(
      source, "stream",
      [&](const ArchiveEntry& entry, Reader& content) -> Error {
        ReadEntry read{entry.name, entry.regularFile, ""};
        char buffer[4096];
        while (true) {
          Expected<std::size_t> n = content.read(buffer, sizeof buffer);
          if (!n) return n.error();
          if (*n == 0) break;
          read.content.append(buffer, *n);
        }
        entries.push_back(std::move(read));
        return Error();
      });
  if (err) return err;
  return entries;
}

TEST(ReadTarballTest, AStreamReadsAsTheFileDoesAndACutOneFails) {
  TempDir dir;
  testing::writeTestFile(dir.join("tree/backup/big"), std::string(300000, 'b'));
  testing::writeTestFile(dir.join("tree/backup/prefect.dump"), "pgdmp");
  const std::string archive = dir.join("backup.tar.gz");
  ASSERT_TRUE(createTarball(archive, dir.join("tree"), "backup").ok());
  const std::string bytes = testing::readTestFile(archive);

  Expected<std::vector<ReadEntry>> streamed = readAllFromStream(bytes);
  ASSERT_TRUE(streamed.ok()) << streamed.error().message();
  EXPECT_EQ(*streamed, readWithLibarchive(archive));

  // Two gzip members in a row read as one stream, as gzip reads them.
  const std::string tar = testing::gunzipFile(archive);
  // Splitting the tar after two blocks and compressing each part on its own gives two gzip
  // members; the reset at Z_STREAM_END must join them into the same entries.
  writeGzip(dir.join("first.gz"), tar.substr(0, 1024));
  writeGzip(dir.join("second.gz"), tar.substr(1024));
  Expected<std::vector<ReadEntry>> members =
      readAllFromStream(testing::readTestFile(dir.join("first.gz")) +
                        testing::readTestFile(dir.join("second.gz")));
  ASSERT_TRUE(members.ok()) << members.error().message();
  EXPECT_EQ(*members, *streamed);

  // Each cut keeps only a prefix of the gzip bytes, so the source ends inside a member and
  // InflatingReader reports an unexpected end.
  for (std::size_t cut : {bytes.size() / 3, bytes.size() / 2}) {
    Expected<std::vector<ReadEntry>> read =
        readAllFromStream(bytes.substr(0, cut));
    ASSERT_FALSE(read.ok()) << cut;
    EXPECT_THAT(read.error().message(),
                HasSubstr("failed to read archive stream: unexpected end"));
  }
}

TEST(ReadTarballTest, AVisitorsFailureEndsTheWalk) {
  TempDir dir;
  testing::writeTestFile(dir.join("tree/backup/a"), "1");
  testing::writeTestFile(dir.join("tree/backup/b"), "2");
  const std::string archive = dir.join("a.tar.gz");
  ASSERT_TRUE(createTarball(archive, dir.join("tree"), "backup").ok());
  int visited = 0;
  // Two entries exist, but visited stays at 1, and the visitor's error comes back as it was,
  // without the archive-name prefix.
  Error err = readTarball(archive, [&](const ArchiveEntry&, Reader&) {
    ++visited;
    return makeError("stop here");
  });
  EXPECT_EQ(err.message(), "stop here");
  EXPECT_EQ(visited, 1);
}

TEST(ReadTarballTest, ALinkInPlaceOfTheArchiveIsNotFollowed) {
  TempDir dir;
  testing::writeTestFile(dir.join("tree/backup/a"), "1");
  ASSERT_TRUE(
      createTarball(dir.join("real.tar.gz"), dir.join("tree"), "backup").ok());
  std::filesystem::create_symlink(dir.join("real.tar.gz"),
                                  dir.join("link.tar.gz"));
  // readTarball opens with O_NOFOLLOW, so the link makes open fail, and the error is wrapped as
  // "failed to read archive <path>".
  Expected<std::vector<ReadEntry>> read = readAll(dir.join("link.tar.gz"));
  ASSERT_FALSE(read.ok());
  EXPECT_THAT(read.error().message(), HasSubstr("failed to read archive"));
}

}  // namespace archive_reader_test
}  // namespace korvalen
