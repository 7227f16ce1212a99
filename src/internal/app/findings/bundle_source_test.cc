/*
 * Tests the two bundle sources: a tree and an archive with the same files give the same
 * path-to-content map, with links left out of both; archive names that leave bundle/ are refused;
 * and a truncated archive is an error naming the file.
 */
#include "findings/bundle_source.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "support/test_archive.h"
#include "support/test_files.h"

namespace korvalen {
namespace bundle_source_test {

using testing::ArchivedEntry;
using ::testing::HasSubstr;
using testing::TempDir;

// Reads every visited file to its end into a map keyed by bundle path; a read error ends the walk,
// and any error fails the test.
std::map<std::string, std::string> contents(BundleSource& source) {
  std::map<std::string, std::string> files;
  Error err = source.forEachFile([&](const std::string& path, Reader& in) {
    std::string text;
    char buffer[256];
    while (true) {
      Expected<std::size_t> n = in.read(buffer, sizeof buffer);
      if (!n) return n.error();
      if (*n == 0) break;
      text.append(buffer, *n);
    }
    files[path] = text;
    return Error();
  });
  EXPECT_FALSE(err) << err.message();
  return files;
}

ArchivedEntry directory(std::string name) {
  ArchivedEntry entry;
  entry.name = std::move(name);
  entry.type = AE_IFDIR;
  entry.perm = 0755;
  return entry;
}

ArchivedEntry file(std::string name, std::string content) {
  ArchivedEntry entry;
  entry.name = std::move(name);
  entry.type = AE_IFREG;
  entry.perm = 0644;
  entry.content = std::move(content);
  return entry;
}

void writeBundle(const std::string& path, std::vector<ArchivedEntry> entries) {
  // The callback leaves every entry as built.
  testing::writeArchive(path, std::move(entries), [](ArchivedEntry&) {});
}

TEST(BundleSourceTest, TreeAndArchiveGiveTheSameFilesByBundlePath) {
  TempDir dir;
  testing::writeTestFile(dir.join("bundle/bundle_information.json"), "{}");
  testing::writeTestFile(dir.join("bundle/logs/api.log"), "a\nb\n");
  // A link to a file outside the tree must not show up in the contents, which shows the tree
  // source does not follow it.
  ASSERT_EQ(::symlink("/etc/passwd", dir.join("bundle/logs/link").c_str()), 0);
  const std::map<std::string, std::string> expected = {
      {"bundle_information.json", "{}"}, {"logs/api.log", "a\nb\n"}};
  EXPECT_EQ(contents(*stagingTreeSource(dir.join("bundle"))), expected);

  // The archive's matching link entry, also expected to be passed over.
  ArchivedEntry link = file("bundle/logs/link", "");
  link.type = AE_IFLNK;
  link.symlink = "/etc/passwd";
  writeBundle(
      dir.join("b.tar.gz"),
      {directory("bundle"), file("bundle/bundle_information.json", "{}"),
       directory("bundle/logs"), file("bundle/logs/api.log", "a\nb\n"), link});
  EXPECT_EQ(contents(*archiveSource(dir.join("b.tar.gz"))), expected);
}

TEST(BundleSourceTest, ArchiveEntriesOutsideTheBundleAreRefused) {
  // Each name covers one refusal of insideBundle: a parent escape, ".." after bundle, an absolute
  // name, another top-level name, a deeper escape, a name that merely starts with "bundle", and an
  // empty component.
  const std::string names[] = {"../x",     "bundle/../x",      "/bundle/x",
                               "other/x",  "bundle/a/../../x", "bundlex/y",
                               "bundle//x"};
  // Each case gets its own directory and archive; the bad entry comes after a valid file, so the
  // refusal happens partway through the walk.
  for (const std::string& name : names) {
    TempDir dir;
    writeBundle(dir.join("b.tar.gz"),
                {directory("bundle"), file("bundle/ok.log", "fine\n"),
                 file(name, "evil\n")});
    Error err =
        archiveSource(dir.join("b.tar.gz"))
            ->forEachFile([](const std::string&, Reader&) { return Error(); });
    ASSERT_TRUE(err) << name;
    EXPECT_THAT(err.message(), HasSubstr("holds an entry outside bundle/"))
        << name;
  }
}

TEST(BundleSourceTest, DamagedArchiveIsAnError) {
  TempDir dir;
  // 200000 bytes of content make the archive well over 100 bytes, so keeping only its first 100
  // bytes leaves a damaged stream.
  writeBundle(dir.join("b.tar.gz"),
              {directory("bundle"),
               file("bundle/logs/api.log", std::string(200000, 'x'))});
  std::string bytes = testing::readTestFile(dir.join("b.tar.gz"));
  testing::writeTestFile(dir.join("cut.tar.gz"), bytes.substr(0, 100));
  // The visitor reads each file to its end so damage inside content surfaces as a read error.
  Error err = archiveSource(dir.join("cut.tar.gz"))
                  ->forEachFile([](const std::string&, Reader& in) {
                    char buffer[4096];
                    while (true) {
                      Expected<std::size_t> n = in.read(buffer, sizeof buffer);
                      if (!n) return n.error();
                      if (*n == 0) return Error();
                    }
                  });
  ASSERT_TRUE(err);
  // The error names the archive it came from.
  EXPECT_THAT(err.message(), HasSubstr("cut.tar.gz"));
}

}  // namespace bundle_source_test
}  // namespace korvalen
