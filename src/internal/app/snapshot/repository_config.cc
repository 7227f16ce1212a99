/*
 * Builds, stores and checks the repository configuration. defaultRepositoryConfig fills a new
 * configuration with a random identifier, the current time and the default FastCDC sizes.
 * wrapRepositoryConfig writes it as a MessagePack map and wraps that in a configuration resource.
 * readRepositoryConfig undoes both steps, then refuses any configuration this program cannot work
 * with. chunkSizesOf turns the stored 64-bit sizes back into the ChunkSizes that checkChunkSizes
 * takes.
 */
#include "snapshot/repository_config.h"

#include "snapshot/fastcdc.h"
#include "snapshot/msgpack_fields.h"
#include "snapshot/resource.h"
#include "snapshot/store/random_bytes.h"

namespace korvalen::snapshot {

Expected<RepositoryConfig> defaultRepositoryConfig() {
  RepositoryConfig config;
  // The identifier is drawn at random, so two repositories made from the same settings still
  // differ. If the random source fails, createRepository stops before any store is opened.
  if (Error err =
          fillRandom(config.repositoryId.data(), config.repositoryId.size())) {
    return wrapError(err, "failed to draw a repository identifier");
  }
  config.created = std::chrono::system_clock::now();
  // A default-constructed ChunkSizes supplies the default sizes. They are kept as 64-bit values so
  // that they are written and read as MessagePack unsigned integers.
  const ChunkSizes sizes;
  config.chunkMin = sizes.min;
  config.chunkAverage = sizes.average;
  config.chunkMax = sizes.max;
  return config;
}

ChunkSizes chunkSizesOf(const RepositoryConfig& config) {
  ChunkSizes sizes;
  // These narrow the stored uint64 values to size_t. readRepositoryConfig checks the result with
  // checkChunkSizes.
  sizes.min = static_cast<std::size_t>(config.chunkMin);
  sizes.average = static_cast<std::size_t>(config.chunkAverage);
  sizes.max = static_cast<std::size_t>(config.chunkMax);
  return sizes;
}

std::string serializeRepositoryConfig(const RepositoryConfig& config) {
  fields::Writer out;
  // The top map declares 8 pairs and the nested maps declare 4, 1, 2, 1 and 1. Each count must
  // equal the pairs written after it, or the payload cannot be parsed.
  out.map(8);
  out.text("version");
  out.unsignedInt(config.version);
  out.text("repository_id");
  out.digest(config.repositoryId);
  out.text("created");
  // The creation time is stored as a signed count of nanoseconds, and readRepositoryConfig turns
  // it back with timeOf.
  out.signedInt(fields::nanosecondsOf(config.created));
  out.text("chunking");
  out.map(4);
  out.text("algorithm");
  // The chunking algorithm is written as a constant rather than taken from the configuration.
  // Reading refuses any other name.
  out.text("FastCDC");
  out.text("min_size");
  out.unsignedInt(config.chunkMin);
  out.text("average_size");
  out.unsignedInt(config.chunkAverage);
  out.text("max_size");
  out.unsignedInt(config.chunkMax);
  out.text("hashing");
  out.map(1);
  out.text("algorithm");
  out.text(config.hasher);
  out.text("compression");
  out.map(2);
  out.text("algorithm");
  out.text(config.compression);
  out.text("level");
  out.signedInt(config.compressionLevel);
  out.text("packfile");
  out.map(1);
  out.text("target_size");
  out.unsignedInt(config.packTargetSize);
  out.text("encryption");
  out.map(1);
  out.text("enabled");
  out.boolean(config.encrypted);
  return out.bytes();
}

std::string wrapRepositoryConfig(const RepositoryConfig& config) {
  return wrapResource(ResourceType::Configuration,
                      kConfigurationResourceVersion,
                      serializeRepositoryConfig(config));
}

Expected<RepositoryConfig> readRepositoryConfig(std::string_view stored) {
  constexpr std::string_view what = "the repository configuration";
  Expected<Resource> resource = unwrapResource(
      stored, ResourceType::Configuration, kConfigurationResourceVersion, what);
  if (!resource) return resource.error();
  // The lambda reads back every member the writer wrote. Malformed is thrown explicitly for an
  // unknown chunking algorithm. The test expects a payload that is not MessagePack to be reported
  // as malformed.
  Expected<RepositoryConfig> decoded = fields::decode(what, [&] {
    msgpack::object_handle handle = fields::parse(resource->payload);
    const msgpack::object& root = handle.get();
    RepositoryConfig config;
    config.version = fields::unsignedInt(fields::member(root, "version"));
    config.repositoryId = fields::digest(fields::member(root, "repository_id"));
    config.created =
        fields::timeOf(fields::signedInt(fields::member(root, "created")));
    const msgpack::object& chunking = fields::member(root, "chunking");
    if (fields::text(fields::member(chunking, "algorithm")) != "FastCDC") {
      throw fields::Malformed("unknown chunking algorithm");
    }
    config.chunkMin = fields::unsignedInt(fields::member(chunking, "min_size"));
    config.chunkAverage =
        fields::unsignedInt(fields::member(chunking, "average_size"));
    config.chunkMax = fields::unsignedInt(fields::member(chunking, "max_size"));
    config.hasher = fields::text(
        fields::member(fields::member(root, "hashing"), "algorithm"));
    const msgpack::object& compression = fields::member(root, "compression");
    config.compression = fields::text(fields::member(compression, "algorithm"));
    // The level is stored as a 64-bit signed value and narrowed to int here.
    config.compressionLevel = static_cast<int>(
        fields::signedInt(fields::member(compression, "level")));
    config.packTargetSize = fields::unsignedInt(
        fields::member(fields::member(root, "packfile"), "target_size"));
    config.encrypted = fields::boolean(
        fields::member(fields::member(root, "encryption"), "enabled"));
    return config;
  });
  if (!decoded) return decoded.error();
  const RepositoryConfig& config = *decoded;
  // Checks run only after the whole payload has decoded. They go in this order: layout version,
  // hasher and compression, encryption, chunk sizes, pack size. The first one that fails decides
  // the message.
  if (config.version != kRepositoryVersion) {
    return errorf("the repository has layout version {}; this program knows {}",
                  config.version, kRepositoryVersion);
  }
  if (config.hasher != "BLAKE3" || config.compression != "zstd") {
    return errorf(
        "the repository uses {} and {}; this program knows BLAKE3 "
        "and zstd",
        config.hasher, config.compression);
  }
  if (config.encrypted) {
    return makeError(
        "the repository is encrypted; this program reads only "
        "unencrypted repositories");
  }
  if (Error err = checkChunkSizes(chunkSizesOf(config))) {
    return wrapError(err,
                     "the repository configuration has unusable chunk "
                     "sizes");
  }
  // 256u << 20 is 256 MiB. The default of 16 << 20, 16 MiB, lies inside the range, while a target
  // of 0 is refused.
  if (config.packTargetSize == 0 || config.packTargetSize > (256u << 20)) {
    return errorf("the repository configuration has an unusable pack size {}",
                  config.packTargetSize);
  }
  return decoded;
}

}  // namespace korvalen::snapshot
