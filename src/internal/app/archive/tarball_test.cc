/*
 * Integration tests pack real temporary trees with createTarball and read them back through test
 * helpers and through the system tar and gzip commands. The TarballTest fixture fixes the umask at
 * 022 for each test and restores it afterwards. It provides a staging tree and an archive path
 * under out/, and the tests create out/ themselves, since createTarball does not. The cases cover
 * entry order and names, header metadata, time clamping, byte-identical output, the archive's own
 * permissions, refusing existing paths and other file types, cancellation, and reporting failures
 * on a full tmpfs.
 */
#include "archive/tarball.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include "archive/owner_names.h"
#include "support/log_capture.h"
#include "support/test_archive.h"
#include "support/test_files.h"

// Passed to posix_spawnp so the spawned tar and gzip get this process's environment.
extern char** environ;

namespace korvalen {
namespace tarball_test {

namespace fs = std::filesystem;
using testing::ArchivedEntry;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using testing::readArchive;
using testing::readTestFile;
using testing::TempDir;
using testing::writeTestFile;

// Far in the past, so clamping to the present never alters it.
constexpr std::time_t kFixedMtime = 1700000000;

// Sets access and modification time alike; AT_SYMLINK_NOFOLLOW changes a link itself, not its
// target. A failed ASSERT only leaves this helper, not the test.
void setMtime(const std::string& path, std::time_t seconds, long nanos) {
  timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0)
      << path;
}

// Runs a command from an argument list; its standard output and error go
// to `outputPath`. Returns the exit status, -1 when it did not exit.
int runCommand(std::vector<std::string> args, const std::string& outputPath) {
  // The pointers refer into `args`, which is taken by value and so outlives the spawn.
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  // posix_spawn needs a null-terminated argument vector.
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The output file is truncated on each run, so it holds only the latest command's output.
  posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Runs after the open, so stderr is duplicated from the already-redirected stdout.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Spawn failure, for example a missing command, returns -1 so the caller's status check fails.
  if (rc != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Death by a signal also gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> entryNames(const std::vector<ArchivedEntry>& entries) {
  std::vector<std::string> names;
  for (const ArchivedEntry& entry : entries) names.push_back(entry.name);
  return names;
}

std::string randomBytes(std::size_t size, unsigned seed) {
  // A fixed seed makes the bytes the same on every run; each byte is the low 8 bits of one draw.
  std::mt19937 engine(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(engine() & 0xFF);
  return bytes;
}

class TarballTest : public ::testing::Test {
 protected:
  // A fixed umask keeps file permissions in the tests independent of the environment.
  void SetUp() override { previousUmask_ = ::umask(022); }
  void TearDown() override { ::umask(previousUmask_); }

  std::string staging() const { return dir_.join("staging"); }
  std::string archive() const { return dir_.join("out/support.tar.gz"); }

  // A small bundle tree whose names test the byte order of entries.
  void makeBundleTree() {
    writeTestFile(staging() + "/bundle/bundle_information.json", "{}");
    // An empty directory must still appear as its own entry.
    fs::create_directories(staging() + "/bundle/benchmark");
    writeTestFile(staging() + "/bundle/cache/info.txt", "redis_version:7\n");
    // In byte order, uppercase sorts before lowercase, so Config.txt precedes info.txt.
    writeTestFile(staging() + "/bundle/cache/Config.txt", "maxmemory\n0\n");
    writeTestFile(staging() + "/bundle/logs/cache/cache-0.log", "line\n");
    writeTestFile(staging() + "/bundle/logs/cache/cache-0.previous.log", "");
    // "cache" is a prefix of "cache_x", so logs/cache and its whole subtree come before cache_x.
    writeTestFile(staging() + "/bundle/logs/cache_x/a.log", "x");
    writeTestFile(staging() + "/bundle/caf\xC3\xA9.txt", "accent");
    fs::create_directories(staging() + "/bundle/metrics");
    // The archive's directory must already exist.
    fs::create_directories(dir_.join("out"));
  }

  TempDir dir_;
  mode_t previousUmask_ = 0;
};

TEST_F(TarballTest, EntriesAreRelativeDepthFirstInByteOrder) {
  makeBundleTree();
  ASSERT_FALSE(createTarball(archive(), staging(), "bundle/"));
  // "benchmark" precedes "bundle_information.json" because 'e' sorts before 'u'.
  EXPECT_THAT(entryNames(readArchive(archive())),
              ElementsAre("bundle", "bundle/benchmark",
                          "bundle/bundle_information.json", "bundle/cache",
                          "bundle/cache/Config.txt", "bundle/cache/info.txt",
                          "bundle/caf\xC3\xA9.txt", "bundle/logs",
                          "bundle/logs/cache", "bundle/logs/cache/cache-0.log",
                          "bundle/logs/cache/cache-0.previous.log",
                          "bundle/logs/cache_x", "bundle/logs/cache_x/a.log",
                          "bundle/metrics"));
}

TEST_F(TarballTest, HeadersCarryTheFileMetadata) {
  writeTestFile(staging() + "/bundle/secret.txt", "hush");
  writeTestFile(staging() + "/bundle/run.sh", "#!/bin/sh\n");
  fs::create_directories(dir_.join("out"));
  ::chmod((staging() + "/bundle/secret.txt").c_str(), 0600);
  ::chmod((staging() + "/bundle/run.sh").c_str(), 04755);
  ::chmod((staging() + "/bundle").c_str(), 0750);
  // Each entry gets a distinct time, so times swapped between entries would show.
  setMtime(staging() + "/bundle/secret.txt", kFixedMtime, 0);
  setMtime(staging() + "/bundle/run.sh", kFixedMtime + 1, 0);
  setMtime(staging() + "/bundle", kFixedMtime + 2, 0);

  ASSERT_FALSE(createTarball(archive(), staging(), "bundle/"));
  std::vector<ArchivedEntry> entries = readArchive(archive());
  ASSERT_EQ(entries.size(), 3u);
  OwnerNames owners;
  struct Expectation {
    std::string name;
    unsigned type;
    unsigned perm;
    std::int64_t size;
    std::int64_t mtime;
    std::string content;
  };
  // run.sh sorts before secret.txt; a directory's size is 0.
  const Expectation expected[] = {
      {"bundle", AE_IFDIR, 0750, 0, kFixedMtime + 2, ""},
      // The set-user-id bit is not carried over.
      {"bundle/run.sh", AE_IFREG, 0755, 10, kFixedMtime + 1, "#!/bin/sh\n"},
      {"bundle/secret.txt", AE_IFREG, 0600, 4, kFixedMtime, "hush"},
  };
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ArchivedEntry& entry = entries[i];
    EXPECT_EQ(entry.name, expected[i].name);
    EXPECT_EQ(entry.type, expected[i].type) << entry.name;
    EXPECT_EQ(entry.perm, expected[i].perm) << entry.name;
    EXPECT_EQ(entry.size, expected[i].size) << entry.name;
    EXPECT_EQ(entry.mtime, expected[i].mtime) << entry.name;
    // ustar keeps whole seconds only.
    EXPECT_EQ(entry.mtimeNsec, 0) << entry.name;
    EXPECT_EQ(entry.content, expected[i].content) << entry.name;
    // The test created the files, so they belong to its own uid and gid.
    EXPECT_EQ(entry.uid, ::getuid()) << entry.name;
    EXPECT_EQ(entry.gid, ::getgid()) << entry.name;
    EXPECT_EQ(entry.uname, owners.userName(::getuid())) << entry.name;
    EXPECT_EQ(entry.gname, owners.groupName(::getgid())) << entry.name;
  }
}

TEST_F(TarballTest, ModificationTimesAreRoundedDownToWholeSeconds) {
  struct RoundingCase {
    long nanos;
    std::int64_t seconds;
  };
  // Half a second and more still round down, not to the nearest second.
  const RoundingCase cases[] = {
      {0, kFixedMtime},
      {499999999, kFixedMtime},
      {500000000, kFixedMtime},
      {987654321, kFixedMtime},
  };
  fs::create_directories(dir_.join("out"));
  for (const RoundingCase& c : cases) {
    writeTestFile(staging() + "/bundle/f", "x");
    setMtime(staging() + "/bundle/f", kFixedMtime, c.nanos);
    // The archive path must be free, because createTarball refuses an existing one.
    fs::remove(archive());
    ASSERT_FALSE(createTarball(archive(), staging(), "bundle/"));
    std::vector<ArchivedEntry> entries = readArchive(archive());
    // The root directory and bundle/f.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].mtime, c.seconds) << c.nanos;
    EXPECT_EQ(entries[1].mtimeNsec, 0) << c.nanos;
  }
}

// A file from a container whose clock runs ahead is archived as if made
// now, not in the future.
TEST_F(TarballTest, ModificationTimesInTheFutureBecomeThePresent) {
  writeTestFile(staging() + "/bundle/ahead.log", "x");
  const std::time_t before = std::time(nullptr);
  // A day ahead with high nanoseconds; the directory is set only a second ahead.
  setMtime(staging() + "/bundle/ahead.log", before + 86400, 999999999);
  setMtime(staging() + "/bundle", before + 1, 999999999);
  fs::create_directories(dir_.join("out"));
  ASSERT_FALSE(createTarball(archive(), staging(), "bundle/"));
  // The clamp uses the time of writing the header, which lies between before and after.
  const std::time_t after = std::time(nullptr);
  for (const ArchivedEntry& entry : readArchive(archive())) {
    EXPECT_GE(entry.mtime, before) << entry.name;
    EXPECT_LE(entry.mtime, after) << entry.name;
  }
}

TEST_F(TarballTest, GzipHeaderHasNoNameAndZeroTime) {
  makeBundleTree();
  ASSERT_FALSE(createTarball(archive(), staging(), "bundle/"));
  const std::string bytes = readTestFile(archive());
  // A gzip file has at least a 10-byte header and an 8-byte trailer.
  ASSERT_GT(bytes.size(), 18u);
  EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0x1F);
  EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 0x8B);
  EXPECT_EQ(bytes[2], 8) << "deflate";
  EXPECT_EQ(bytes[3], 0) << "flags: no name, comment, extra or header CRC";
  // A zero time keeps the bytes independent of when packing ran, which SameTreeGivesTheSameBytes
  // relies on.
  EXPECT_EQ(bytes.substr(4, 4), std::string(4, '\0')) << "modification time";
  EXPECT_EQ(bytes[8], 0) << "extra flags of level 6";
  EXPECT_EQ(bytes[9], 3) << "Unix";
}

TEST_F(TarballTest, StreamIsPlainUstarPaddedToWholeRecords) {
  makeBundleTree();
  // Without the one non-ASCII name, no pax header is needed, so each header is a plain '0' or '5'.
  // The 14 entries become 13.
  fs::remove(staging() + "/bundle/caf\xC3\xA9.txt");
  ASSERT_FALSE(createTarball(archive(), staging(), "bundle/"));
  const std::string tar = testing::gunzipFile(archive());
  EXPECT_EQ(tar.size() % 10240, 0u);
  const auto headers = testing::rawTarHeaders(tar);
  EXPECT_EQ(headers.size(), 13u);
  for (const testing::RawTarHeader& header : headers) {
    EXPECT_EQ(header.magic, std::string("ustar\0"
                                        "00",
                                        8))
        << header.name;
    EXPECT_THAT(header.typeflag, ::testing::AnyOf('0', '5')) << header.name;
    EXPECT_NE(header.name.back(), '/') << header.name;
  }
}

TEST_F(TarballTest, ExtendedHeaderOnlyForNamesThatDoNotFit) {
  // With "bundle/" the name is 127 bytes and has no "/" to split at, so it needs a pax header.
  const std::string longName(120, 'n');
  // 150 characters in components of 49: fits ustar's prefix and name fields.
  const std::string longPath = std::string(49, 'a') + "/" +
                               std::string(49, 'b') + "/" +
                               std::string(49, 'c') + ".log";
  // The UTF-8 name further down also gets a pax header, even though it is short.
  writeTestFile(staging() + "/bundle/" + longName, "long name");
  writeTestFile(staging() + "/bundle/" + longPath, "split path");
  writeTestFile(staging() + "/bundle/short.txt", "short");
  writeTestFile(staging() + "/bundle/\xC3\xA9t\xC3\xA9.txt", "utf-8 name");
  fs::create_directories(dir_.join("out"));
  ASSERT_FALSE(createTarball(archive(), staging(), "bundle/"));

  std::vector<std::pair<char, std::string>> headers;
  for (const auto& header :
       testing::rawTarHeaders(testing::gunzipFile(archive()))) {
    // Pax headers' own names are not compared.
    headers.emplace_back(header.typeflag,
                         header.typeflag == 'x' ? std::string("(pax)")
                         : header.prefix.empty()
                             ? header.name
                             : header.prefix + "/" + header.name);
  }
  const std::string a = "bundle/" + std::string(49, 'a');
  const std::string b = a + "/" + std::string(49, 'b');
  // The 'a' directories sort first; the UTF-8 name sorts last, after every ASCII name.
  std::vector<std::pair<char, std::string>> expected = {
      {'5', "bundle"},
      {'5', a},
      {'5', b},
      {'0', "bundle/" + longPath},
      {'x', "(pax)"},
      {'0', ("bundle/" + longName).substr(0, 100)},
      {'0', "bundle/short.txt"},
      {'x', "(pax)"},
      {'0', "bundle/t.txt"},
  };
  EXPECT_THAT(headers, ElementsAreArray(expected));

  std::vector<ArchivedEntry> entries = readArchive(archive());
  // Pax headers are not entries: the two directories under bundle plus the root make three, and
  // there are four files.
  ASSERT_EQ(entries.size(), 7u);
  EXPECT_EQ(entries[4].name, "bundle/" + longName);
  EXPECT_EQ(entries[4].content, "long name");
  EXPECT_EQ(entries[6].name, "bundle/\xC3\xA9t\xC3\xA9.txt");
  EXPECT_EQ(entries[6].content, "utf-8 name");
}

TEST_F(TarballTest, GnuTarAndGzipReadTheArchive) {
  makeBundleTree();
  ASSERT_FALSE(createTarball(archive(), staging(), "bundle/"));
  const std::string listing = dir_.join("listing.txt");
  ASSERT_EQ(runCommand({"tar", "-tzf", archive()}, listing), 0)
      << readTestFile(listing);
  EXPECT_EQ(readTestFile(listing),
            "bundle\nbundle/benchmark\nbundle/bundle_information.json\n"
            "bundle/cache\nbundle/cache/Config.txt\nbundle/cache/info.txt\n"
            "bundle/caf\xC3\xA9.txt\nbundle/logs\nbundle/logs/cache\n"
            "bundle/logs/cache/cache-0.log\n"
            "bundle/logs/cache/cache-0.previous.log\nbundle/logs/cache_x\n"
            "bundle/logs/cache_x/a.log\nbundle/metrics\n");
  ASSERT_EQ(runCommand({"tar", "-tvzf", archive()}, listing), 0);
  // "redis_version:7\n" is 16 bytes: 15 characters and a newline.
  EXPECT_THAT(readTestFile(listing),
              HasSubstr(" 16 "));  // the size of cache/info.txt
  ASSERT_EQ(runCommand({"gzip", "-t", archive()}, listing), 0)
      << readTestFile(listing);
  ASSERT_EQ(runCommand({"gzip", "-l", archive()}, listing), 0);
  // With no name in the gzip header, gzip -l derives it from the archive's file name.
  EXPECT_THAT(readTestFile(listing), HasSubstr("support.tar"));

  const std::string extracted = dir_.join("extracted");
  fs::create_directories(extracted);
  ASSERT_EQ(runCommand({"tar", "-xzf", archive(), "-C", extracted}, listing), 0)
      << readTestFile(listing);
  EXPECT_EQ(readTestFile(extracted + "/bundle/cache/info.txt"),
            "redis_version:7\n");
  EXPECT_TRUE(fs::is_directory(extracted + "/bundle/metrics"));
}

TEST_F(TarballTest, LargeFilesAreCopiedWhole) {
  // More than three 1 MiB compression chunks, and 17 bytes past a 512-byte boundary, so the last
  // block is padded. Random bytes do not compress.
  const std::string big = randomBytes(3 * 1024 * 1024 + 17, 7);
  writeTestFile(staging() + "/backup/neo4j.dump", big);
  fs::create_directories(dir_.join("out"));
  ASSERT_FALSE(createTarball(archive(), staging(), "backup/"));
  std::vector<ArchivedEntry> entries = readArchive(archive());
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].name, "backup/neo4j.dump");
  // EXPECT_TRUE on == rather than EXPECT_EQ, so a failure does not print megabytes.
  EXPECT_TRUE(entries[1].content == big);
}

TEST_F(TarballTest, SameTreeGivesTheSameBytes) {
  makeBundleTree();
  ASSERT_FALSE(createTarball(archive(), staging(), "bundle/"));
  const std::string first = readTestFile(archive());
  // A second path, since the first one is now taken.
  ASSERT_FALSE(createTarball(archive() + ".2", staging(), "bundle/"));
  // Identical because the gzip header has no name or time, and the entry order and file times are
  // fixed.
  EXPECT_TRUE(first == readTestFile(archive() + ".2"));
}

struct SubdirCase {
  std::string subdir;
  std::string firstEntry;
};

TEST_F(TarballTest, SubdirectorySpellings) {
  makeBundleTree();
  const SubdirCase cases[] = {
      {"bundle/", "bundle"},
      {"bundle", "bundle"},
      {"./bundle//", "bundle"},
      {"bundle/cache/", "bundle/cache"},
  };
  for (const SubdirCase& c : cases) {
    fs::remove(archive());
    ASSERT_FALSE(createTarball(archive(), staging(), c.subdir)) << c.subdir;
    std::vector<ArchivedEntry> entries = readArchive(archive());
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries[0].name, c.firstEntry) << c.subdir;
    // rfind at position 0 tests for a prefix.
    EXPECT_EQ(entries[1].name.rfind(c.firstEntry + "/", 0), 0u) << c.subdir;
  }
}

TEST_F(TarballTest, WholeSourceDirectoryNamesEntriesWithoutPrefix) {
  writeTestFile(staging() + "/a.txt", "a");
  fs::create_directories(dir_.join("out"));
  ASSERT_FALSE(createTarball(archive(), staging(), ""));
  // The root entry is "." and its children carry no "./" prefix.
  EXPECT_THAT(entryNames(readArchive(archive())), ElementsAre(".", "a.txt"));
}

// Archives hold logs and databases: owner-only whatever the umask, even
// one that would take the owner's own right to write.
TEST_F(TarballTest, ArchiveIsReadableByItsOwnerOnlyWhateverTheUmask) {
  makeBundleTree();
  // 0277 would also take away the owner's write bit; the fchmod after creation restores 0600.
  for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}, mode_t{0277}}) {
    fs::remove(archive());
    ::umask(mask);
    ASSERT_FALSE(createTarball(archive(), staging(), "bundle/"));
    EXPECT_EQ(fs::status(archive()).permissions(), static_cast<fs::perms>(0600))
        << std::oct << mask;
  }
}

// Whatever is at the archive's path already (someone's file, a link to
// somewhere else, even a dangling one) stays as it is.
TEST_F(TarballTest, NothingAtTheArchivePathIsWrittenThrough) {
  makeBundleTree();
  const std::string target = dir_.join("target");
  writeTestFile(target, "someone's data");
  const std::string dangling = dir_.join("nothing-yet");
  struct Case {
    const char* what;
    std::function<void()> plant;
  };
  const Case cases[] = {
      {"a file", [&] { writeTestFile(archive(), "someone's archive"); }},
      {"a link", [&] { fs::create_symlink(target, archive()); }},
      {"a dangling link", [&] { fs::create_symlink(dangling, archive()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // fs::remove deletes a link itself, never its target.
    fs::remove(archive());
    c.plant();
    Error err = createTarball(archive(), staging(), "bundle/");
    // The same "file exists" even for a dangling link: the open never creates the link's target,
    // as the checks below confirm.
    EXPECT_EQ(err.message(), "open " + archive() + ": file exists");
  }
  EXPECT_EQ(readTestFile(target), "someone's data");
  EXPECT_FALSE(testing::pathExists(dangling));
  // The last case's link is still in place, unchanged.
  EXPECT_EQ(fs::read_symlink(archive()), dangling);
}

TEST_F(TarballTest, UnsupportedFileTypesFail) {
  makeBundleTree();
  // The relative target points inside the tree, and the link is refused anyway.
  ASSERT_EQ(::symlink("info.txt", (staging() + "/bundle/cache/link").c_str()),
            0);
  Error err = createTarball(archive(), staging(), "bundle/");
  ASSERT_TRUE(err);
  // The refusal names the full path; warnings name the entry.
  EXPECT_EQ(err.message(), "cannot archive " + staging() +
                               "/bundle/cache/link: it is a symbolic link, "
                               "and only directories and regular files are "
                               "supported");

  fs::remove(staging() + "/bundle/cache/link");
  // The failed run left its partial archive behind, and the next run needs the path free.
  fs::remove(archive());
  ASSERT_EQ(::mkfifo((staging() + "/bundle/metrics/pipe").c_str(), 0644), 0);
  err = createTarball(archive(), staging(), "bundle/");
  ASSERT_TRUE(err);
  EXPECT_THAT(err.message(), HasSubstr("/bundle/metrics/pipe: it is a named "
                                       "pipe"));
}

// With SkipWithWarning, a link, a FIFO, a socket and a device are left out,
// each named in a warning, and everything else is packed. None of them is
// followed or opened: opening the FIFO would block, as nobody writes to it.
TEST_F(TarballTest, OtherFileTypesCanBeLeftOutWithAWarning) {
  makeBundleTree();
  const std::string secret = dir_.join("secret");
  writeTestFile(secret, "outside the tree");
  fs::create_symlink(secret, staging() + "/bundle/cache/link");
  ASSERT_EQ(::mkfifo((staging() + "/bundle/metrics/pipe").c_str(), 0644), 0);
  const std::string socketPath = staging() + "/bundle/metrics/socket";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socketPath.size(), sizeof(address.sun_path));
  // The address was zero-initialized and the path is shorter than sun_path, so the name stays
  // terminated.
  std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
  ASSERT_EQ(
      ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)),
      0);
  ::close(listener);
  // Making a device needs privilege; without it, that case is dropped from the expectations.
  const bool device = ::mknod((staging() + "/bundle/null").c_str(),
                              S_IFCHR | 0666, ::makedev(1, 3)) == 0;

  testing::LogCapture log;
  ASSERT_FALSE(
      createTarball(archive(), staging(), "bundle/",
                    {Context::background(), OtherFileTypes::SkipWithWarning}));

  std::vector<std::string> expectedWarnings = {
      "Leaving bundle/cache/link out of the archive: it is a symbolic link",
      "Leaving bundle/metrics/pipe out of the archive: it is a named pipe",
      "Leaving bundle/metrics/socket out of the archive: it is a socket",
  };
  if (device) {
    // bundle/null comes after the whole of bundle/metrics.
    expectedWarnings.push_back(
        "Leaving bundle/null out of the archive: it is a character device");
  }
  // Warnings come in walk order.
  EXPECT_THAT(log.messages("warning"), ElementsAreArray(expectedWarnings));
  std::vector<ArchivedEntry> entries = readArchive(archive());
  EXPECT_THAT(entryNames(entries),
              ElementsAre("bundle", "bundle/benchmark",
                          "bundle/bundle_information.json", "bundle/cache",
                          "bundle/cache/Config.txt", "bundle/cache/info.txt",
                          "bundle/caf\xC3\xA9.txt", "bundle/logs",
                          "bundle/logs/cache", "bundle/logs/cache/cache-0.log",
                          "bundle/logs/cache/cache-0.previous.log",
                          "bundle/logs/cache_x", "bundle/logs/cache_x/a.log",
                          "bundle/metrics"));
  for (const ArchivedEntry& entry : entries) {
    // The link's target is never read into the archive.
    EXPECT_EQ(entry.content.find("outside the tree"), std::string::npos);
  }
}

TEST_F(TarballTest, SymlinkedRootIsNotFollowed) {
  makeBundleTree();
  // As the root, the link is refused even with SkipWithWarning.
  ASSERT_EQ(::symlink("bundle", (staging() + "/alias").c_str()), 0);
  for (OtherFileTypes otherFiles :
       {OtherFileTypes::Refuse, OtherFileTypes::SkipWithWarning}) {
    fs::remove(archive());
    Error err = createTarball(archive(), staging(), "alias/",
                              {Context::background(), otherFiles});
    ASSERT_TRUE(err);
    EXPECT_THAT(err.message(), HasSubstr("alias: it is a symbolic link"));
  }
}

// A context that is already done packs nothing, not even an empty
// archive.
TEST_F(TarballTest, DoneContextPacksNothing) {
  makeBundleTree();
  auto [context, cancel] = withCancel(Context::background());
  cancel();
  // The context is checked before the file is created, so no archive appears.
  Error err = createTarball(archive(), staging(), "bundle/", {context});
  EXPECT_TRUE(isError(err, errContextCanceled())) << err.message();
  EXPECT_FALSE(testing::pathExists(archive()));
}

// A file of 16 GiB (sparse: it takes no disk space) would take a good while
// to pack; cancelling stops packing in the middle of it with the context's
// error.
TEST_F(TarballTest, CancellingStopsPackingWithinAFile) {
  writeTestFile(staging() + "/bundle/a.txt", "first");
  const std::string huge = staging() + "/bundle/huge.log";
  writeTestFile(huge, "");
  // Resizing an empty file gives a sparse one.
  fs::resize_file(huge, std::uintmax_t{16} << 30);
  fs::create_directories(dir_.join("out"));
  auto [context, cancel] = withCancel(Context::background());
  std::thread canceller([&, cancelContext = &cancel] {
    // Once the archive exists, packing has begun.
    while (!testing::pathExists(archive())) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Gives copying time to reach huge.log.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    (*cancelContext)();
  });
  Error err = createTarball(archive(), staging(), "bundle/", {context});
  canceller.join();
  EXPECT_TRUE(isError(err, errContextCanceled())) << err.message();
}

TEST_F(TarballTest, MissingTreeFails) {
  fs::create_directories(dir_.join("out"));
  Error err = createTarball(archive(), staging(), "bundle/");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(),
            "lstat " + staging() + "/bundle: no such file or directory");
  // lstat of the root fails after the archive file was already created.
  EXPECT_TRUE(fs::exists(archive())) << "the caller removes the archive";
}

TEST_F(TarballTest, MissingArchiveDirectoryFails) {
  makeBundleTree();
  const std::string path = dir_.join("nowhere/x.tar.gz");
  Error err = createTarball(path, staging(), "bundle/");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "open " + path + ": no such file or directory");
}

TEST_F(TarballTest, SubdirectoriesOutsideTheSourceAreRefused) {
  makeBundleTree();
  // "bundle/../../x" normalizes to "../x".
  for (const std::string subdir : {"../x", "/etc", "bundle/../../x"}) {
    Error err = createTarball(archive(), staging(), subdir);
    ASSERT_TRUE(err) << subdir;
    EXPECT_EQ(err.message(), "archive subdirectory " + subdir +
                                 " is not inside the source directory");
  }
}

TEST_F(TarballTest, UnreadableFileFails) {
  // Root is not held back by permission bits, so the open would succeed.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  makeBundleTree();
  ::chmod((staging() + "/bundle/cache/info.txt").c_str(), 0);
  Error err = createTarball(archive(), staging(), "bundle/");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(),
            "open " + staging() + "/bundle/cache/info.txt: permission denied");
}

// A file system with no room left, mounted for one test; skips the test
// where mounting is not allowed.
class FullDisk {
 public:
  explicit FullDisk(const std::string& dir) : dir_(dir) {
    fs::create_directories(dir);
    // Mounting needs privilege; without it, the test is skipped.
    mounted_ = ::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k") == 0;
    if (!mounted_) return;
    // Fill it up: from here on every write fails with ENOSPC.
    std::ofstream filler(dir + "/filler", std::ios::binary);
    const std::string block(4096, 'f');
    // Writes until the stream fails, which leaves no room.
    while (filler.write(block.data(), block.size())) {
    }
  }
  ~FullDisk() {
    // MNT_DETACH unmounts even if something still holds a file open there.
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::string dir_;
  bool mounted_ = false;
};

// A small tree fits the writer's buffers, so on a full disk the failure
// first shows up while the streams are being finished; it must still be
// reported.
TEST_F(TarballTest, FullDiskAtTheEndIsReported) {
  makeBundleTree();
  // Declared after the fixture, so it unmounts before TempDir cleans up.
  FullDisk disk(dir_.join("full"));
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  const std::string path = dir_.join("full/x.tar.gz");
  Error err = createTarball(path, staging(), "bundle/");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "write " + path + ": no space left on device");
}

TEST_F(TarballTest, FullDiskDuringTheWalkIsReported) {
  // 2 MiB of random bytes stays large after compression, so the write failure comes while the tree
  // is still being walked.
  writeTestFile(staging() + "/bundle/a.bin", randomBytes(2 * 1024 * 1024, 1));
  writeTestFile(staging() + "/bundle/b.bin", "after");
  FullDisk disk(dir_.join("full"));
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  const std::string path = dir_.join("full/x.tar.gz");
  Error err = createTarball(path, staging(), "bundle/");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "write " + path + ": no space left on device");
}

}  // namespace tarball_test
}  // namespace korvalen
