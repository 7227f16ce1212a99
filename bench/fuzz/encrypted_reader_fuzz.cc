// The reader of an encrypted backup archive (header, then sealed chunks),
// under a fixed test key. Any file either fails with an error or yields
// exactly the plaintext size its header gives, a chunk at most at a time;
// a crash, an out-of-bounds read or a huge allocation is a fault.
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "backup/encryption/decrypting_reader.h"
#include "backup/encryption/encryption_format.h"
#include "fuzz_check.h"

namespace {

// A key for these runs only; the seeds are encrypted to its public key
// BK7ZCjx9cvrAiOQ//0Wtti4gcQbdtemx9AC//MCLJKpK2SMQIE7XLAludYBErUTO+Jg+pjAidh63wCguMHcapDY=
constexpr std::string_view kTestKey =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgVDsKHEGywV9hiYfo\n"
    "wWn2MFbp9Fs0WNESnAWuJOJh7W6hRANCAASu2Qo8fXL6wIjkP/9FrbYuIHEG3bXp\n"
    "sfQAv/zAiySqStkjECBO1ywJbnWARK1EzviYPqYwInYet8AoLjB3GqQ2\n"
    "-----END PRIVATE KEY-----\n";

EVP_PKEY* testKey() {
  static EVP_PKEY* key = [] {
    BIO* bio =
        BIO_new_mem_buf(kTestKey.data(), static_cast<int>(kTestKey.size()));
    EVP_PKEY* loaded = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    FUZZ_CHECK(loaded != nullptr);
    return loaded;
  }();
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace korvalen;
  const int fd = ::memfd_create("encrypted", MFD_CLOEXEC);
  FUZZ_CHECK(fd >= 0);
  for (std::size_t done = 0; done < size;) {
    const ssize_t wrote = ::write(fd, data + done, size - done);
    FUZZ_CHECK(wrote > 0);
    done += static_cast<std::size_t>(wrote);
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  Expected<std::unique_ptr<DecryptingReader>> reader =
      DecryptingReader::open(path, testKey());
  if (!reader) {
    FUZZ_CHECK(!reader.error().message().empty());
    ::close(fd);
    return 0;
  }
  const std::uint64_t expected = (*reader)->plaintextSize();
  std::uint64_t total = 0;
  for (;;) {
    Expected<std::string_view> chunk = (*reader)->nextChunk();
    if (!chunk) {
      FUZZ_CHECK(!chunk.error().message().empty());
      break;
    }
    if (chunk->empty()) {
      // The end is reported only once every byte the header gives came.
      FUZZ_CHECK(total == expected);
      break;
    }
    FUZZ_CHECK(chunk->size() <= encryption::kChunkSize);
    total += chunk->size();
    FUZZ_CHECK(total <= expected);
  }
  ::close(fd);
  return 0;
}
