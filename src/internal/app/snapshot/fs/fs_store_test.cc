// The directory store against a real file system.
#include "snapshot/fs/fs_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "support/test_files.h"

namespace korvalen::snapshot {
namespace {

using testing::TempDir;

// Opens a store at `root` and throws on failure, so each test starts from a plain pointer; the
// exception reaches gtest as a failed test.
std::unique_ptr<SnapshotStore> storeAt(const std::string& root) {
  Expected<std::unique_ptr<FsStore>> store = FsStore::open(root);
  if (!store) throw std::runtime_error(store.error().message());
  return std::move(*store);
}

// Permission bits of the path itself (lstat follows no link), masked with 07777 so the file-type
// bits drop out and the result compares directly with 0700 or 0600.
mode_t modeOf(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) throw std::runtime_error(path);
  return info.st_mode & 07777;
}

TEST(FsStore, ObjectsRoundTripInOwnerOnlyFilesAndListByFolder) {
  TempDir dir;
  // Neither "repo" nor "inner" exists yet, so the first write must create both.
  const std::string root = dir.join("repo/inner");
  auto store = storeAt(root);
  const Context ctx = Context::background();

  // Asked before any write, while the root directory is still absent.
  Expected<bool> empty = store->holdsNothing(ctx);
  ASSERT_TRUE(empty.ok()) << empty.error().message();
  EXPECT_TRUE(*empty) << "an absent directory holds nothing";

  // 3 MiB lies between the 4 MiB limit at 113 and the 1 MiB limit at 121, so the same object
  // passes one and fails the other.
  const std::string big(3 << 20, 'x');
  ASSERT_TRUE(store->put(ctx, "config", "configuration").ok());
  ASSERT_TRUE(store->put(ctx, "packs/ab/abcd", big).ok());
  ASSERT_TRUE(store->put(ctx, "packs/cd/cdef", "second").ok());
  ASSERT_TRUE(store->put(ctx, "index/0123", "index").ok());

  // The modes of the root, an intermediate folder and an object file are checked.
  EXPECT_EQ(modeOf(root), 0700u);
  EXPECT_EQ(modeOf(root + "/packs/ab"), 0700u);
  EXPECT_EQ(modeOf(root + "/packs/ab/abcd"), 0600u);

  Expected<std::string> whole = store->get(ctx, "packs/ab/abcd", 4 << 20);
  ASSERT_TRUE(whole.ok()) << whole.error().message();
  EXPECT_EQ(*whole, big);
  // "configuration" from offset 3 for 5 bytes is "figur".
  Expected<std::string> range = store->getRange(ctx, "config", 3, 5);
  ASSERT_TRUE(range.ok());
  EXPECT_EQ(*range, "figur");
  // The object has 13 bytes; offset 10 plus 10 bytes would run to byte 20, and that is an error
  // rather than a short read.
  Expected<std::string> beyond = store->getRange(ctx, "config", 10, 10);
  EXPECT_FALSE(beyond.ok()) << "a range past the end is an error";
  Expected<std::string> tooLarge = store->get(ctx, "packs/ab/abcd", 1 << 20);
  EXPECT_FALSE(tooLarge.ok()) << "an object over the limit is not read";

  Expected<std::vector<std::string>> packs = store->list(ctx, "packs/");
  ASSERT_TRUE(packs.ok());
  // The order of list results is not part of the contract, so they are sorted before comparing.
  std::sort(packs->begin(), packs->end());
  EXPECT_EQ(*packs,
            (std::vector<std::string>{"packs/ab/abcd", "packs/cd/cdef"}));
  Expected<std::vector<std::string>> all = store->list(ctx, "");
  ASSERT_TRUE(all.ok());
  // An empty prefix lists all four objects across every folder.
  EXPECT_EQ(all->size(), 4u);

  // No temporary file is left beside the objects.
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(root)) {
    // Temporary names start with ".tmp-"; none may remain once every put has returned.
    EXPECT_FALSE(entry.path().filename().string().starts_with(".tmp-"))
        << entry.path();
  }

  ASSERT_TRUE(store->remove(ctx, "packs/cd/cdef").ok());
  // Removing an absent object also succeeds.
  ASSERT_TRUE(store->remove(ctx, "packs/cd/cdef").ok()) << "removing twice";
  Expected<std::string> gone = store->get(ctx, "packs/cd/cdef");
  ASSERT_FALSE(gone.ok());
  EXPECT_TRUE(isError(gone.error(), errObjectNotFound()));
  // A name whose folder was never created is also reported as not found.
  Expected<std::string> noFolder = store->get(ctx, "snapshots/ff");
  ASSERT_FALSE(noFolder.ok());
  EXPECT_TRUE(isError(noFolder.error(), errObjectNotFound()));

  Expected<bool> nowEmpty = store->holdsNothing(ctx);
  ASSERT_TRUE(nowEmpty.ok());
  // Three objects remain after the removal.
  EXPECT_FALSE(*nowEmpty);
}

TEST(FsStore, CreateRefusesATakenNameAndKeepsWhatIsThere) {
  TempDir dir;
  auto store = storeAt(dir.path());
  const Context ctx = Context::background();
  ASSERT_TRUE(store->create(ctx, "snapshots/aa", "first").ok());
  Error again = store->create(ctx, "snapshots/aa", "second");
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(isError(again, errObjectExists())) << again.message();
  // The file is read directly, not through the store, to show the first contents survived.
  EXPECT_EQ(testing::readTestFile(dir.join("snapshots/aa")), "first");
}

TEST(FsStore, NeverWritesOrReadsThroughALinkBelowTheRoot) {
  TempDir dir;
  TempDir elsewhere;
  const std::string root = dir.join("repo");
  auto store = storeAt(root);
  const Context ctx = Context::background();
  ASSERT_TRUE(store->put(ctx, "config", "c").ok());
  testing::writeTestFile(elsewhere.join("secret"), "outside");
  // "packs" becomes a link to a directory outside the root, and "index" a link to a file outside
  // it.
  ASSERT_EQ(::symlink(elsewhere.path().c_str(), (root + "/packs").c_str()), 0);
  ASSERT_EQ(
      ::symlink(elsewhere.join("secret").c_str(), (root + "/index").c_str()),
      0);

  EXPECT_FALSE(store->put(ctx, "packs/aa/aabb", "data").ok())
      << "a linked folder is not written into";
  // Nothing was created in the linked-to directory.
  EXPECT_FALSE(std::filesystem::exists(elsewhere.join("aa")));
  // "packs/secret" would reach the outside file through the link.
  EXPECT_FALSE(store->get(ctx, "packs/secret").ok());
  EXPECT_FALSE(store->get(ctx, "index").ok());
  Expected<std::vector<std::string>> all = store->list(ctx, "");
  ASSERT_TRUE(all.ok());
  // Both links are left out of the listing; only the real object appears.
  EXPECT_EQ(*all, std::vector<std::string>{"config"}) << "links are no objects";
}

TEST(FsStore, RefusesNamesThatLeaveTheRoot) {
  TempDir dir;
  auto store = storeAt(dir.join("repo"));
  const Context ctx = Context::background();
  // Parent references, an empty name, an empty component, an absolute path and a name with the
  // temporary prefix are all refused.
  for (const char* name :
       {"../escape", "packs/../../x", "", "a//b", "/abs", "packs/.tmp-1"}) {
    EXPECT_FALSE(store->put(ctx, name, "x").ok()) << name;
  }
  // The refused "../escape" wrote nothing beside the root.
  EXPECT_FALSE(std::filesystem::exists(dir.join("escape")));
  // A relative root is refused as early as open().
  EXPECT_FALSE(FsStore::open("relative/dir").ok());
}

}  // namespace
}  // namespace korvalen::snapshot
