#include "backup/s3_client_factory.h"

#include <memory>

#include "backup/s3/s3_client.h"

namespace korvalen {

S3BackendFactory s3ClientFactory(const Configuration& config,
                                 EnvironmentLookup environment) {
  return [&config, environment = std::move(
                       environment)]() -> Expected<std::unique_ptr<S3Backend>> {
    Expected<std::unique_ptr<s3::S3Client>> client = s3::S3Client::create(
        config.s3, s3::S3ClientOptions{.environment = environment});
    if (!client) return client.error();
    return std::unique_ptr<S3Backend>(std::move(*client));
  };
}

}  // namespace korvalen
