// One upload of a backup file with the S3 client in a process of its own,
// for measuring its speed and peak memory (see s3_upload.py): uploads the
// file given to the bucket at the endpoint given, with the credentials of
// the AWS_* variables, and prints the time taken and the process's peak
// resident set size.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "backup/s3/s3_client.h"
#include "core/context.h"

int main(int argc, char** argv) {
  using namespace korvalen;
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s ENDPOINT BUCKET PREFIX FILE\n", argv[0]);
    return 2;
  }
  S3Config config;
  config.endpoint = argv[1];
  config.bucket = argv[2];
  config.prefix = argv[3];
  Expected<std::unique_ptr<s3::S3Client>> client = s3::S3Client::create(config);
  if (!client) {
    std::fprintf(stderr, "%s\n", client.error().message().c_str());
    return 1;
  }
  const auto start = std::chrono::steady_clock::now();
  Expected<std::string> location =
      (*client)->upload(Context::background(), argv[4]);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  if (!location) {
    std::fprintf(stderr, "upload failed: %s\n",
                 location.error().message().c_str());
    return 1;
  }
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf("seconds=%.2f peak_rss_kib=%ld\n", seconds, usage.ru_maxrss);
  return 0;
}
