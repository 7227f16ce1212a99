// The repository engine end to end on real stores: a directory, and the
// tests' S3 server.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "snapshot/repository_config.h"
#include "snapshot/snapshot_object.h"
#include "snapshot/snapshot_repository.h"
#include "support/one_file_importer.h"
#include "support/s3_peer.h"
#include "support/test_files.h"

namespace korvalen::snapshot {
namespace {

using testing::OneFileImporter;
using testing::OneFileStream;
using testing::TempDir;

// Gives each test its own temporary directory holding both the filesystem repository ("repo") and
// the engine cache ("cache"), so every test starts with neither. The hostname set here is what the
// first test expects back as the snapshot's hostname and importer origin.
struct Location {
  TempDir dir;
  EngineContext engine;
  StoreConfig store;

  Location() {
    engine.hostname = "test-host";
    engine.cacheDir = dir.join("cache");
    store = {{"location", "fs://" + repoPath()}};
  }
  std::string repoPath() const { return dir.join("repo"); }
};

// Creates a repository at the location with a background context. It throws the error's message on
// failure, so a broken setup stops the test and is reported with that text instead of running on
// with a null repository.
std::unique_ptr<Repository> created(const Location& setup) {
  Expected<std::unique_ptr<Repository>> repo =
      createRepository(Context::background(), setup.engine, setup.store);
  if (!repo) throw std::runtime_error(repo.error().message());
  return std::move(*repo);
}

// Does the same for opening. As later tests show, opening fails with noRepositoryError() when the
// location is absent or empty.
std::unique_ptr<Repository> opened(const Location& setup) {
  Expected<std::unique_ptr<Repository>> repo =
      openRepository(Context::background(), setup.engine, setup.store);
  if (!repo) throw std::runtime_error(repo.error().message());
  return std::move(*repo);
}

// Backs the stream up as /prefect.dump and commits; the committed header.
SnapshotHeader backupOf(Repository& repo, OneFileStream& stream,
                        const std::string& name = "20250301_140512_postgres") {
  // The tags go in as given. The first test expects listSnapshots to return them unchanged and in
  // this order, including the bare "b".
  Expected<std::unique_ptr<SnapshotBuilder>> builder =
      repo.newSnapshot({name, {"korvalen.component=postgres", "b"}});
  if (!builder) throw std::runtime_error(builder.error().message());
  OneFileImporter importer("/prefect.dump", stream);
  const Context ctx = Context::background();
  // Backup has to come before commit. The failing-stream test shows that commit is refused once a
  // backup has failed.
  if (Error err = (*builder)->backup(ctx, importer)) {
    throw std::runtime_error(err.message());
  }
  if (Error err = (*builder)->commit(ctx))
    throw std::runtime_error(err.message());
  // The header is read after commit, so the id and the logical and stored sizes it carries are the
  // committed ones.
  return (*builder)->header();
}

CheckReport checked(Repository& repo) {
  Expected<CheckReport> report = repo.check(Context::background());
  if (!report) throw std::runtime_error(report.error().message());
  return *report;
}

// Collects every regular file at any depth under repo/packs. The damage test uses it to find the
// one pack that a small backup writes.
std::vector<std::string> packFiles(const std::string& repoPath) {
  std::vector<std::string> packs;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(repoPath + "/packs")) {
    if (entry.is_regular_file()) packs.push_back(entry.path().string());
  }
  return packs;
}

// Covers the whole cycle on 12 MiB (12 << 20 bytes) of dump-like data. The engine opens and closes
// the stream itself, the stored size stays below the logical size, and the snapshot can be listed,
// found by an id prefix, restored and checked.
TEST(SnapshotRepository, MultiChunkStreamRoundTripsAndChecksClean) {
  Location setup;
  auto repo = created(setup);
  OneFileStream stream{testing::dumpLikeBytes(12 << 20, 1)};
  const SnapshotHeader header = backupOf(*repo, stream);
  EXPECT_TRUE(stream.opened && stream.closed);
  EXPECT_EQ(header.logicalSize, stream.content.size());
  EXPECT_GT(header.storedSize, 0u);
  EXPECT_LT(header.storedSize, header.logicalSize) << "chunks are compressed";

  Expected<std::vector<SnapshotHeader>> list =
      repo->listSnapshots(Context::background());
  ASSERT_TRUE(list.ok()) << list.error().message();
  ASSERT_EQ(list->size(), 1u);
  const SnapshotHeader& listed = list->front();
  EXPECT_EQ(listed.id, header.id);
  EXPECT_EQ(listed.name, "20250301_140512_postgres");
  EXPECT_EQ(listed.tags,
            (std::vector<std::string>{"korvalen.component=postgres", "b"}));
  EXPECT_EQ(listed.hostname, "test-host");
  EXPECT_EQ(listed.importerType, "korvalen");
  EXPECT_EQ(listed.importerOrigin, "test-host");
  EXPECT_EQ(listed.logicalSize, header.logicalSize);
  EXPECT_EQ(listed.storedSize, header.storedSize);

  Expected<SnapshotHeader> found = repo->findSnapshot(
      Context::background(), hexDigest(header.id).substr(0, 8));
  ASSERT_TRUE(found.ok()) << found.error().message();
  EXPECT_EQ(found->id, header.id);

  const std::string target = setup.dir.join("restored");
  Expected<std::vector<std::string>> made =
      repo->restore(Context::background(), header.id, target);
  ASSERT_TRUE(made.ok()) << made.error().message();
  EXPECT_EQ(*made, std::vector<std::string>{target + "/prefect.dump"});
  EXPECT_TRUE(testing::readTestFile(target + "/prefect.dump") ==
              stream.content);
  struct stat info {};
  ASSERT_EQ(::stat((target + "/prefect.dump").c_str(), &info), 0);
  // The mode is masked to its permission bits, and the restored dump must be read/write for its
  // owner only, with no group or other bits.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  const CheckReport report = checked(*repo);
  EXPECT_EQ(report.snapshotsChecked, 1u);
  // With 12 MiB split into more than 100 chunks, the average chunk must be smaller than about 126
  // KB (12582912 / 100).
  EXPECT_GT(report.chunksChecked, 100u) << "a multi-chunk stream";
  EXPECT_TRUE(report.damaged.empty());
  ASSERT_TRUE(repo->close().ok());
}

// Makes three backups of 24 MiB: the original, the same bytes again after the cache is deleted,
// and a copy with 1% of the bytes changed. It checks how little the second and third add and that
// the third restores exactly.
TEST(SnapshotRepository,
     UnchangedDataIsStoredOnceAndScatteredChangesStaySmall) {
  Location setup;
  const std::string original = testing::dumpLikeBytes(24 << 20, 2);
  SnapshotHeader first;
  {
    auto repo = created(setup);
    OneFileStream stream{original};
    first = backupOf(*repo, stream);
    ASSERT_TRUE(repo->close().ok());
  }
  // The repository, not the cache, is the truth: without the cache the
  // next run still finds every chunk.
  std::filesystem::remove_all(setup.engine.cacheDir);
  auto repo = opened(setup);
  OneFileStream same{original};
  const SnapshotHeader second = backupOf(*repo, same);
  EXPECT_LT(second.storedSize * 100, first.storedSize)
      << "an unchanged backup adds under 1%: " << second.storedSize << " of "
      << first.storedSize;

  // 1% of the bytes changed, in 12 places spread over the stream (rows
  // rewritten here and there). Each changed place costs its own bytes and
  // the chunks around it, about two chunks of the average size.
  std::string changed = original;
  const std::size_t places = 12;
  // For 24 MiB (25165824 bytes), one hundredth is 251658 bytes. Split over 12 places, that is
  // 20971 bytes each.
  const std::size_t span = changed.size() / 100 / places;
  for (std::size_t i = 0; i < places; ++i) {
    // Each change starts at the midpoint of one of 12 equal slices. For example, i = 0 starts at
    // size/24 (1048576) and i = 11 starts at 23·size/24. Each slice is 2097152 bytes, so a
    // 20971-byte span always stays inside its slice. XOR with 0x5a alters every byte in the span.
    const std::size_t at = (i * 2 + 1) * changed.size() / (2 * places);
    for (std::size_t j = 0; j < span; ++j) changed[at + j] ^= 0x5a;
  }
  OneFileStream edited{changed};
  const SnapshotHeader third = backupOf(*repo, edited);
  // The third backup must store less than 5% of what the first one stored.
  EXPECT_LT(third.storedSize * 100, first.storedSize * 5)
      << "1% changed adds under 5%: " << third.storedSize << " of "
      << first.storedSize;

  const std::string target = setup.dir.join("restored");
  ASSERT_TRUE(repo->restore(Context::background(), third.id, target).ok());
  EXPECT_TRUE(testing::readTestFile(target + "/prefect.dump") == changed);
  EXPECT_TRUE(checked(*repo).damaged.empty());
}

// Tries three ways a stream can end a backup: a read error at 5 MiB, a close that reports a
// failure, and the context being cancelled once reading passes 3 MiB. A 2 MiB snapshot "kept" is
// committed first. Whatever the failed run left behind, the list must still hold only that
// snapshot and check must find nothing damaged.
TEST(SnapshotRepository, AStreamThatFailsLeavesNoSnapshotAndACleanCheck) {
  struct Case {
    const char* name;
    std::optional<std::uint64_t> failAt;
    const char* closeFailure;
    std::optional<std::uint64_t> cancelAt;
    const char* expected;
  };
  const Case cases[] = {
      {"read error", 5 << 20, "", std::nullopt, "the stream broke"},
      {"close error", std::nullopt, "pg_dump exited with status 1",
       std::nullopt, "pg_dump exited with status 1"},
      {"cancelled", std::nullopt, "", 3 << 20, "context canceled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Location setup;
    auto repo = created(setup);
    OneFileStream good{testing::dumpLikeBytes(2 << 20, 3)};
    const SnapshotHeader kept = backupOf(*repo, good, "kept");

    // Only the backup runs under this cancellable context. Commit, list and check use a background
    // context, so the cancellation cannot reach them.
    ContextAndCancel run = withCancel(Context::background());
    OneFileStream stream{testing::dumpLikeBytes(8 << 20, 4)};
    stream.failAt = c.failAt;
    stream.closeFailure = c.closeFailure;
    if (c.cancelAt) {
      // Called with the offset of each read. Once the offset reaches 3 MiB, every later read
      // cancels the context.
      stream.onRead = [&](std::uint64_t offset) {
        if (offset >= *c.cancelAt) run.cancel();
      };
    }
    Expected<std::unique_ptr<SnapshotBuilder>> builder =
        repo->newSnapshot({"lost", {}});
    ASSERT_TRUE(builder.ok());
    OneFileImporter importer("/prefect.dump", stream);
    Error err = (*builder)->backup(run.context, importer);
    ASSERT_FALSE(err.ok());
    EXPECT_NE(err.message().find(c.expected), std::string::npos)
        << err.message();
    EXPECT_TRUE(stream.closed) << "the engine closes what it opened";
    EXPECT_FALSE((*builder)->commit(Context::background()).ok())
        << "a failed backup cannot be committed";

    Expected<std::vector<SnapshotHeader>> list =
        repo->listSnapshots(Context::background());
    ASSERT_TRUE(list.ok());
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(list->front().id, kept.id);
    const CheckReport report = checked(*repo);
    EXPECT_EQ(report.snapshotsChecked, 1u);
    EXPECT_TRUE(report.damaged.empty());
  }
}

// Stores the same 3 MiB twice, so that both snapshots need the same chunks in the one pack. It
// then damages the repository in one of three ways. Check must name both snapshots and the file,
// and restore must fail with the same kind of problem and name a chunk that check also names.
TEST(SnapshotRepository,
     DamageIsNamedByCheckAndRestoreForEverySnapshotItBreaks) {
  struct Case {
    const char* name;
    std::function<void(const std::string& repo, const std::string& pack)>
        damage;
    const char* problem;
  };
  const Case cases[] = {
      {"flipped byte",
       [](const std::string&, const std::string& pack) {
         std::fstream file(pack,
                           std::ios::in | std::ios::out | std::ios::binary);
         // Reads the byte at offset 200 of the pack, seeks the write position back to the same
         // offset and writes it back with its lowest bit flipped.
         file.seekg(200);
         char byte = 0;
         file.read(&byte, 1);
         file.seekp(200);
         byte ^= 0x01;
         file.write(&byte, 1);
       },
       "corrupt"},
      {"pack gone",
       [](const std::string&, const std::string& pack) {
         std::filesystem::remove(pack);
       },
       "missing"},
      {"chunk list gone",
       [](const std::string& repo, const std::string&) {
         std::filesystem::remove_all(repo + "/lists");
       },
       "missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Location setup;
    auto repo = created(setup);
    const std::string content = testing::dumpLikeBytes(3 << 20, 5);
    OneFileStream stream(content);
    const SnapshotHeader header = backupOf(*repo, stream);
    // A second snapshot of the same bytes shares every chunk.
    OneFileStream again(content);
    const SnapshotHeader twin = backupOf(*repo, again, "twin");
    const std::vector<std::string> packs = packFiles(setup.repoPath());
    // A 3 MiB backup and its duplicate fit in a single pack at the default pack size.
    ASSERT_EQ(packs.size(), 1u);
    c.damage(setup.repoPath(), packs.front());

    const CheckReport report = checked(*repo);
    ASSERT_EQ(report.damaged.size(), 2u) << "both snapshots need the chunk";
    std::vector<Digest> broken = {report.damaged[0].header.id,
                                  report.damaged[1].header.id};
    std::sort(broken.begin(), broken.end());
    std::vector<Digest> expected = {header.id, twin.id};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(broken, expected);
    ASSERT_FALSE(report.damaged.front().problems.empty());
    const std::string& problem = report.damaged.front().problems.front();
    EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    EXPECT_NE(problem.find("/prefect.dump"), std::string::npos) << problem;

    const std::string target = setup.dir.join("restored");
    Expected<std::vector<std::string>> made =
        repo->restore(Context::background(), header.id, target);
    ASSERT_FALSE(made.ok());
    const std::string message = made.error().message();
    EXPECT_NE(message.find(c.problem), std::string::npos) << message;
    EXPECT_NE(message.find("/prefect.dump"), std::string::npos) << message;
    // The chunk restore names is one that check names.
    const std::size_t list = message.find("chunk list ");
    const std::size_t at =
        list != std::string::npos ? list + 11 : message.find("chunk ") + 6;
    // Makes sure there really are 64 characters after the start position before substr is called.
    ASSERT_LT(at + 64, message.size()) << message;
    const std::string chunk = message.substr(at, 64);
    const std::vector<std::string>& problems = report.damaged.front().problems;
    EXPECT_TRUE(std::any_of(problems.begin(), problems.end(),
                            [&](const std::string& p) {
                              return p.find(chunk) != std::string::npos;
                            }))
        << chunk;
    EXPECT_FALSE(std::filesystem::exists(target + "/prefect.dump"))
        << "no half-restored file is left";
  }
}

// Only an absent directory or an empty one counts as no repository. Foreign files or a damaged
// configuration make open fail with some other error, and in those cases createRepository must
// refuse and leave every existing file as it was.
TEST(SnapshotRepository, OnlyAnEmptyLocationCountsAsNoRepository) {
  const Context ctx = Context::background();
  struct Case {
    const char* name;
    std::function<void(const std::string& repo)> prepare;
    bool noRepository;
  };
  const Case cases[] = {
      {"absent directory", [](const std::string&) {}, true},
      {"empty directory",
       [](const std::string& repo) { std::filesystem::create_directory(repo); },
       true},
      {"foreign files",
       [](const std::string& repo) {
         testing::writeTestFile(repo + "/notes.txt", "x");
       },
       false},
      {"damaged configuration",
       [](const std::string& repo) {
         // The file starts with the resource magic, but at 19 bytes it is shorter than the 48-byte
         // resource header.
         testing::writeTestFile(repo + "/config", "KVSR but not really");
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Location setup;
    c.prepare(setup.repoPath());
    std::vector<std::string> before;
    if (std::filesystem::exists(setup.repoPath())) {
      for (const auto& entry :
           std::filesystem::directory_iterator(setup.repoPath())) {
        // Records each entry as its path and content, so the comparison after the create attempt
        // also catches a file whose content was rewritten.
        before.push_back(entry.path().string() + ":" +
                         testing::readTestFile(entry.path().string()));
      }
    }
    Expected<std::unique_ptr<Repository>> repo =
        openRepository(ctx, setup.engine, setup.store);
    ASSERT_FALSE(repo.ok());
    EXPECT_EQ(isError(repo.error(), noRepositoryError()), c.noRepository)
        << repo.error().message();
    if (!c.noRepository) {
      Expected<std::unique_ptr<Repository>> made =
          createRepository(ctx, setup.engine, setup.store);
      EXPECT_FALSE(made.ok()) << "nothing is created over what is there";
      std::vector<std::string> after;
      for (const auto& entry :
           std::filesystem::directory_iterator(setup.repoPath())) {
        after.push_back(entry.path().string() + ":" +
                        testing::readTestFile(entry.path().string()));
      }
      EXPECT_EQ(after, before);
    }
  }
}

// The first repository is dropped at the end of its scope without close(), after its backup has
// been committed. The second create attempt must fail and leave the configuration bytes unchanged.
TEST(SnapshotRepository, AnExistingRepositoryIsOpenedAndNeverCreatedAgain) {
  Location setup;
  SnapshotHeader header;
  {
    auto repo = created(setup);
    OneFileStream stream{testing::dumpLikeBytes(1 << 20, 6)};
    header = backupOf(*repo, stream);
  }
  const std::string config =
      testing::readTestFile(setup.repoPath() + "/config");
  Expected<std::unique_ptr<Repository>> again =
      createRepository(Context::background(), setup.engine, setup.store);
  EXPECT_FALSE(again.ok());
  EXPECT_EQ(testing::readTestFile(setup.repoPath() + "/config"), config);

  auto repo = opened(setup);
  Expected<std::vector<SnapshotHeader>> list =
      repo->listSnapshots(Context::background());
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ(list->front().id, header.id);
}

// Restore must refuse when the target file already exists or is a symbolic link. In both cases the
// file in the target and the link's destination elsewhere must still read "untouched".
TEST(SnapshotRepository, RestoreWritesNewFilesOnlyAndNeverThroughALink) {
  Location setup;
  auto repo = created(setup);
  OneFileStream stream{testing::dumpLikeBytes(1 << 20, 7)};
  const SnapshotHeader header = backupOf(*repo, stream);

  TempDir elsewhere;
  const std::string victim = elsewhere.join("victim");
  testing::writeTestFile(victim, "untouched");
  struct Case {
    const char* name;
    std::function<void(const std::string& target)> prepare;
  };
  const Case cases[] = {
      {"existing file",
       [](const std::string& target) {
         testing::writeTestFile(target + "/prefect.dump", "untouched");
       }},
      {"link in place",
       [&](const std::string& target) {
         std::filesystem::create_directories(target);
         ASSERT_EQ(
             ::symlink(victim.c_str(), (target + "/prefect.dump").c_str()), 0);
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own target directory ("target0", "target1"), so what one case prepares
    // cannot affect the other.
    const std::string target = setup.dir.join("target" + std::to_string(n++));
    c.prepare(target);
    Expected<std::vector<std::string>> made =
        repo->restore(Context::background(), header.id, target);
    ASSERT_FALSE(made.ok());
    EXPECT_NE(made.error().message().find("prefect.dump"), std::string::npos);
    EXPECT_EQ(testing::readTestFile(target + "/prefect.dump"), "untouched");
  }
  EXPECT_EQ(testing::readTestFile(victim), "untouched");
}

// With deleteCacheOnClose set, the cache directory of the repository is filled during the backup.
// After close it is still there but empty.
TEST(SnapshotRepository, ACacheAskedToGoIsRemovedOnClose) {
  Location setup;
  setup.engine.deleteCacheOnClose = true;
  auto repo = created(setup);
  OneFileStream stream{testing::dumpLikeBytes(1 << 20, 8)};
  backupOf(*repo, stream);
  EXPECT_TRUE(
      std::filesystem::exists(setup.engine.cacheDir + "/v1/repository"));
  ASSERT_TRUE(repo->close().ok());
  EXPECT_TRUE(
      std::filesystem::is_empty(setup.engine.cacheDir + "/v1/repository"));
}

// Runs the same cycle against the tests' shared S3 server. The location is bucket plus prefix, and
// the keys are given in the store config. Open must first report no repository; after create,
// backup and close, open, restore and check must all succeed.
TEST(SnapshotRepository, RoundTripsThroughAnS3Bucket) {
  testing::S3Peer& peer = testing::S3Peer::shared();
  TempDir dir;
  const std::string endpoint = peer.endpoint();
  const std::string host = endpoint.substr(endpoint.find("://") + 3);
  StoreConfig store = {
      {"location", "s3://" + host + "/" + testing::S3Peer::kBucket +
                       "/snapshot-repository"},
      {"access_key", testing::S3Peer::kAccessKey},
      {"secret_access_key", testing::S3Peer::kSecretKey},
      {"use_tls", "false"}};
  EngineContext engine;
  engine.cacheDir = dir.join("cache");
  const Context ctx = Context::background();

  Expected<std::unique_ptr<Repository>> absent =
      openRepository(ctx, engine, store);
  ASSERT_FALSE(absent.ok());
  ASSERT_TRUE(isError(absent.error(), noRepositoryError()))
      << absent.error().message();
  Expected<std::unique_ptr<Repository>> repo =
      createRepository(ctx, engine, store);
  ASSERT_TRUE(repo.ok()) << repo.error().message();
  OneFileStream stream{testing::dumpLikeBytes(6 << 20, 9)};
  const SnapshotHeader header = backupOf(**repo, stream);
  ASSERT_TRUE((*repo)->close().ok());

  Expected<std::unique_ptr<Repository>> again =
      openRepository(ctx, engine, store);
  ASSERT_TRUE(again.ok()) << again.error().message();
  const std::string target = dir.join("restored");
  Expected<std::vector<std::string>> made =
      (*again)->restore(ctx, header.id, target);
  ASSERT_TRUE(made.ok()) << made.error().message();
  EXPECT_TRUE(testing::readTestFile(target + "/prefect.dump") ==
              stream.content);
  EXPECT_TRUE(checked(**again).damaged.empty());

  // A wrong secret is an open failure of its own, after which nothing may
  // be created; its text never shows the secret.
  StoreConfig wrong = store;
  wrong["secret_access_key"] = "wrong-secret-0815";
  Expected<std::unique_ptr<Repository>> refused =
      openRepository(ctx, engine, wrong);
  ASSERT_FALSE(refused.ok());
  EXPECT_FALSE(isError(refused.error(), noRepositoryError()));
  EXPECT_EQ(refused.error().message().find("wrong-secret-0815"),
            std::string::npos);
}

}  // namespace
}  // namespace korvalen::snapshot

namespace korvalen::snapshot {
namespace {

// Deletes the index, snapshots and packs but keeps the cache, which still lists the lost chunks.
// The next backup must store its chunks again instead of trusting the cache, and the result must
// check clean and restore exactly.
TEST(SnapshotRepository, ACacheThatNamesWhatTheRepositoryLostIsNotTrusted) {
  Location setup;
  const std::string content = testing::dumpLikeBytes(2 << 20, 10);
  {
    auto repo = created(setup);
    OneFileStream stream(content);
    backupOf(*repo, stream);
  }
  // The repository goes back to a state without that backup (a copy
  // taken before it), while the cache still lists its chunks.
  std::filesystem::remove_all(setup.repoPath() + "/index");
  std::filesystem::remove_all(setup.repoPath() + "/snapshots");
  std::filesystem::remove_all(setup.repoPath() + "/packs");

  auto repo = opened(setup);
  OneFileStream again(content);
  const SnapshotHeader header = backupOf(*repo, again);
  // More than a tenth of the raw size must be stored again. Chunks taken from the cache would have
  // added close to nothing.
  EXPECT_GT(header.storedSize, content.size() / 10)
      << "the chunks are stored again, not taken from the cache";
  EXPECT_TRUE(checked(*repo).damaged.empty());
  const std::string target = setup.dir.join("restored");
  ASSERT_TRUE(repo->restore(Context::background(), header.id, target).ok());
  EXPECT_TRUE(testing::readTestFile(target + "/prefect.dump") == content);
}

// A path that climbs out of the snapshot root is refused at backup time. A snapshot object holding
// such a path, written straight into the repository so that it bypasses the builder, is refused at
// restore time.
TEST(SnapshotRepository, PathsThatLeaveTheTargetAreNeitherStoredNorRestored) {
  Location setup;
  auto repo = created(setup);
  OneFileStream stream("data");
  Expected<std::unique_ptr<SnapshotBuilder>> builder =
      repo->newSnapshot({"bad", {}});
  ASSERT_TRUE(builder.ok());
  OneFileImporter importer("/../escape", stream);
  EXPECT_FALSE((*builder)->backup(Context::background(), importer).ok());

  // A snapshot object written by someone else with such a path.
  SnapshotObject crafted;
  crafted.header.id[0] = 0xab;
  crafted.header.name = "crafted";
  SnapshotFile root;
  root.path = "/";
  root.info = {"/", S_IFDIR | 0755, 0, {}};
  SnapshotFile escape;
  escape.path = "/../escape";
  escape.info = {"/../escape", S_IFREG | 0644, 0, {}};
  crafted.files = {root, escape};
  testing::writeTestFile(
      setup.repoPath() + "/" + snapshotObjectName(crafted.header.id),
      encodeSnapshotObject(crafted));
  // The target is two levels deep, so "/../escape" would land at deep/escape. The last check
  // confirms nothing was written there.
  const std::string target = setup.dir.join("deep/target");
  Expected<std::vector<std::string>> made =
      repo->restore(Context::background(), crafted.header.id, target);
  ASSERT_FALSE(made.ok());
  EXPECT_NE(made.error().message().find("escape"), std::string::npos)
      << made.error().message();
  EXPECT_FALSE(std::filesystem::exists(setup.dir.join("deep/escape")));
}

}  // namespace
}  // namespace korvalen::snapshot

namespace korvalen::snapshot {
namespace {

// Lowers the pack target to 64 KiB (64 << 10 = 65536 bytes), so a 6 MiB backup writes at least 33
// packs and at least 2 index objects. A second backup of the same bytes must then find every chunk
// through those indexes and store nothing.
TEST(SnapshotRepository, PacksAreIndexedInGroupsAsTheBackupGoes) {
  Location setup;
  Expected<RepositoryConfig> config = defaultRepositoryConfig();
  ASSERT_TRUE(config.ok());
  // Small packs, so that one backup stores more packs than one index
  // object names.
  config->packTargetSize = 64 << 10;
  Expected<std::unique_ptr<Repository>> repo =
      createRepositoryWithConfig(Context::background(), setup.engine,
                                 setup.store, wrapRepositoryConfig(*config));
  ASSERT_TRUE(repo.ok()) << repo.error().message();
  const std::string content = testing::dumpLikeBytes(6 << 20, 11);
  OneFileStream stream(content);
  const SnapshotHeader first = backupOf(**repo, stream);

  // Counts the index objects under repo/index. At least two means the packs were named by more
  // than one index object.
  std::size_t indexes = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator(setup.repoPath() + "/index")) {
    (void)entry;
    indexes++;
  }
  EXPECT_GE(packFiles(setup.repoPath()).size(), 33u);
  EXPECT_GE(indexes, 2u);

  OneFileStream again(content);
  const SnapshotHeader second = backupOf(**repo, again);
  EXPECT_EQ(second.storedSize, 0u) << "every chunk is found in the index";
  const std::string target = setup.dir.join("restored");
  ASSERT_TRUE((*repo)->restore(Context::background(), first.id, target).ok());
  EXPECT_TRUE(testing::readTestFile(target + "/prefect.dump") == content);
  EXPECT_TRUE(checked(**repo).damaged.empty());
}

}  // namespace
}  // namespace korvalen::snapshot
