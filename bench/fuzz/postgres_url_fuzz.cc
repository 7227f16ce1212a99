// The task manager's database URL, read from a container's environment.
// It holds the password, so a failure never quotes it.
#include "env/postgres_url.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace korvalen;
  const std::string url(fuzz::bytes(data, size));
  Expected<PostgresConnectionParts> parts = parsePostgresURL(url);
  if (parts) return 0;
  // Short or plain texts can occur in any message by chance; a URL with
  // a scheme and credentials cannot.
  if (url.size() >= 16 && url.find("://") != std::string::npos &&
      url.find('@') != std::string::npos) {
    FUZZ_CHECK(parts.error().message().find(url) == std::string::npos);
  }
  return 0;
}
