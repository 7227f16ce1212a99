// The configuration resource: what is written is read back, and a
// configuration that is damaged or asks for what this program cannot do
// is refused before a repository is used or created with it.
#include "snapshot/repository_config.h"

#include <gtest/gtest.h>

#include "snapshot/resource.h"
#include "support/test_files.h"

namespace korvalen::snapshot {
namespace {

TEST(RepositoryConfig, RoundTripsThroughItsResource) {
  Expected<RepositoryConfig> config = defaultRepositoryConfig();
  ASSERT_TRUE(config.ok());
  EXPECT_FALSE(config->encrypted);
  EXPECT_EQ(config->hasher, "BLAKE3");
  Expected<RepositoryConfig> other = defaultRepositoryConfig();
  ASSERT_TRUE(other.ok());
  // Each call draws its own random identifier, so two defaults are expected to differ.
  EXPECT_NE(config->repositoryId, other->repositoryId) << "a fresh identifier";

  const std::string wrapped = wrapRepositoryConfig(*config);
  Expected<RepositoryConfig> read = readRepositoryConfig(wrapped);
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_EQ(read->repositoryId, config->repositoryId);
  // The time survives its trip through a nanosecond count and timeOf, and is expected unchanged.
  EXPECT_EQ(read->created, config->created);
  EXPECT_EQ(chunkSizesOf(*read), chunkSizesOf(*config));
  EXPECT_EQ(read->compressionLevel, config->compressionLevel);
  EXPECT_EQ(read->packTargetSize, config->packTargetSize);
}

TEST(RepositoryConfig, RefusesWhatItCannotUse) {
  Expected<RepositoryConfig> base = defaultRepositoryConfig();
  ASSERT_TRUE(base.ok());
  struct Case {
    const char* name;
    std::function<std::string()> stored;
    const char* expected;
  };
  const Case cases[] = {
      {"flipped payload byte",
       [&] {
         std::string bytes = wrapRepositoryConfig(*base);
         // XOR with 0x20 flips one bit of a payload byte just past the resource header. The header
         // stays intact, so it is the digest check that must fail.
         bytes[kResourceHeaderSize + 3] ^= 0x20;
         return bytes;
       },
       "does not match its digest"},
      {"truncated", [&] { return wrapRepositoryConfig(*base).substr(0, 60); },
       "payload bytes"},
      {"another resource type",
       [&] {
         // This is a valid configuration payload under the wrong resource type. The type must be
         // refused even though the payload would decode.
         return wrapResource(ResourceType::Snapshot, 1,
                             serializeRepositoryConfig(*base));
       },
       "resource of type"},
      {"a newer resource version",
       [&] {
         // A resource version of 99 is higher than kConfigurationResourceVersion.
         return wrapResource(ResourceType::Configuration, 99,
                             serializeRepositoryConfig(*base));
       },
       "resource version 99"},
      {"encrypted",
       [&] {
         RepositoryConfig config = *base;
         config.encrypted = true;
         return wrapRepositoryConfig(config);
       },
       "encrypted"},
      {"another hasher",
       [&] {
         RepositoryConfig config = *base;
         config.hasher = "SHA256";
         return wrapRepositoryConfig(config);
       },
       "SHA256"},
      {"unusable chunk sizes",
       [&] {
         RepositoryConfig config = *base;
         // Setting the minimum equal to the maximum is expected to fail checkChunkSizes.
         config.chunkMin = config.chunkMax;
         return wrapRepositoryConfig(config);
       },
       "chunk sizes"},
      {"not MessagePack",
       [&] {
         // These bytes are expected to be reported as malformed by the MessagePack decoding.
         return wrapResource(ResourceType::Configuration, 1, "\xc1\xc1\xc1");
       },
       "malformed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Expected<RepositoryConfig> read = readRepositoryConfig(c.stored());
    ASSERT_FALSE(read.ok());
    // Each case names a fragment its error message must contain, so the refusal is known to come
    // from the intended check.
    EXPECT_NE(read.error().message().find(c.expected), std::string::npos)
        << read.error().message();

    // Nothing is created from it either.
    testing::TempDir dir;
    EngineContext engine;
    const StoreConfig store = {{"location", "fs://" + dir.join("repo")}};
    // createRepositoryWithConfig reads the configuration before openStore is called, so each
    // refused case returns before the store is touched.
    Expected<std::unique_ptr<Repository>> repo = createRepositoryWithConfig(
        Context::background(), engine, store, c.stored());
    EXPECT_FALSE(repo.ok());
    // The repository directory must not exist afterwards, which shows that nothing was written at
    // the location.
    EXPECT_FALSE(std::filesystem::exists(dir.join("repo")));
  }
}

}  // namespace
}  // namespace korvalen::snapshot
