// The bucket store against the tests' S3 server (s3rver behind a front
// that checks every signature), objects read back by boto3.
#include "snapshot/s3/s3_store.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/s3_peer.h"

namespace korvalen::snapshot {
namespace {

using testing::S3Peer;

S3StoreSettings settingsFor(const std::string& prefix,
                            const std::string& secret = S3Peer::kSecretKey) {
  const std::string endpoint = S3Peer::shared().endpoint();
  S3StoreSettings settings;
  settings.host = endpoint.substr(endpoint.find("://") + 3);
  settings.tls = false;
  settings.bucket = S3Peer::kBucket;
  settings.prefix = prefix;
  settings.accessKey = S3Peer::kAccessKey;
  settings.secretKey = secret;
  return settings;
}

// Returns the store as the SnapshotStore interface, so the tests call only what the repository
// calls. A failed open throws, which ends the test with the store's message.
std::unique_ptr<SnapshotStore> storeFor(const S3StoreSettings& settings) {
  Expected<std::unique_ptr<S3Store>> store = S3Store::open(settings);
  if (!store) throw std::runtime_error(store.error().message());
  return std::move(*store);
}

TEST(S3Store, ObjectsRoundTripUnderThePrefix) {
  auto store = storeFor(settingsFor("snapshot-store/one"));
  const Context ctx = Context::background();

  Expected<bool> empty = store->holdsNothing(ctx);
  ASSERT_TRUE(empty.ok()) << empty.error().message();
  EXPECT_TRUE(*empty);

  // 9 MiB (9437184 bytes) in a pattern that does not repeat at a short period, so a range read
  // from the wrong offset would not compare equal.
  std::string pack(9 << 20, '\0');
  for (std::size_t i = 0; i < pack.size(); ++i) {
    pack[i] = static_cast<char>(i * 7 + i / 4099);
  }
  ASSERT_TRUE(store->put(ctx, "config", "configuration").ok());
  Error put = store->put(ctx, "packs/ab/abcd", pack);
  ASSERT_TRUE(put.ok()) << put.message();
  ASSERT_TRUE(store->put(ctx, "index/01", "index").ok());

  // Reads the raw object under "<prefix>/<name>", checking that names are stored as keys beneath
  // the prefix.
  EXPECT_EQ(S3Peer::shared().objectBytes("snapshot-store/one/packs/ab/abcd"),
            pack);
  // A limit of 16 MiB is above the 9 MiB object. The call at 124 uses 1 MiB, below the object
  // size, so that read must fail.
  Expected<std::string> whole = store->get(ctx, "packs/ab/abcd", 16 << 20);
  ASSERT_TRUE(whole.ok()) << whole.error().message();
  EXPECT_EQ(*whole, pack);
  Expected<std::string> range =
      store->getRange(ctx, "packs/ab/abcd", 5000000, 70000);
  ASSERT_TRUE(range.ok()) << range.error().message();
  EXPECT_EQ(*range, pack.substr(5000000, 70000));
  EXPECT_FALSE(store->get(ctx, "packs/ab/abcd", 1 << 20).ok())
      << "an answer over the limit is refused";

  // Names come back relative to the prefix. With an empty prefix, all three objects are listed.
  Expected<std::vector<std::string>> packs = store->list(ctx, "packs/");
  ASSERT_TRUE(packs.ok());
  EXPECT_EQ(*packs, std::vector<std::string>{"packs/ab/abcd"});
  Expected<std::vector<std::string>> all = store->list(ctx, "");
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all->size(), 3u);

  // `create` finds "config" already there and must report errObjectExists instead of overwriting
  // it.
  Error taken = store->create(ctx, "config", "other");
  ASSERT_FALSE(taken.ok());
  EXPECT_TRUE(isError(taken, errObjectExists()));

  ASSERT_TRUE(store->remove(ctx, "index/01").ok());
  // Once the object is removed, both a whole read and a range read must report it as not found,
  // not as some other failure.
  Expected<std::string> gone = store->get(ctx, "index/01");
  ASSERT_FALSE(gone.ok());
  EXPECT_TRUE(isError(gone.error(), errObjectNotFound()))
      << gone.error().message();
  Expected<std::string> goneRange = store->getRange(ctx, "index/01", 0, 1);
  ASSERT_FALSE(goneRange.ok());
  EXPECT_TRUE(isError(goneRange.error(), errObjectNotFound()))
      << goneRange.error().message();

  Expected<bool> nowEmpty = store->holdsNothing(ctx);
  ASSERT_TRUE(nowEmpty.ok());
  EXPECT_FALSE(*nowEmpty);
}

// A refused signature must not be taken for a missing object. The secret must not appear in any
// error message, whether from a read or a listing.
TEST(S3Store, AWrongSecretIsAnErrorOfItsOwnThatNeverShowsTheSecret) {
  const std::string secret = "not-the-secret-4711";
  auto store = storeFor(settingsFor("snapshot-store/denied", secret));
  const Context ctx = Context::background();
  Expected<std::string> got = store->get(ctx, "config");
  ASSERT_FALSE(got.ok());
  EXPECT_FALSE(isError(got.error(), errObjectNotFound()))
      << "a refusal is not an absent object: " << got.error().message();
  EXPECT_EQ(got.error().message().find(secret), std::string::npos);
  Expected<bool> empty = store->holdsNothing(ctx);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().message().find(secret), std::string::npos);
}

}  // namespace
}  // namespace korvalen::snapshot
