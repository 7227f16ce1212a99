#include "backup/encryption/encrypt_file.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "backup/encryption/encryption_format.h"
#include "backup/encryption/fd_io.h"
#include "backup/encryption/gcm_cipher.h"
#include "backup/encryption/key_derivation.h"
#include "backup/encryption/openssl_failure.h"
#include "backup/encryption/pending_file.h"
#include "core/errno_error.h"
#include "core/unique_fd.h"

namespace korvalen {

Error encryptFile(const Context& ctx, const std::string& input,
                  const std::string& output, const PublicKey& recipient) {
  using namespace encryption;
  UniqueFd in(::open(input.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) {
    return wrapError(fileError("open", input, errno),
                     "failed to open input file");
  }
  struct stat info {};
  if (::fstat(in.get(), &info) != 0) {
    return wrapError(fileError("stat", input, errno),
                     "failed to stat input file");
  }
  const auto size = static_cast<std::uint64_t>(info.st_size);
  const std::uint64_t chunks = chunkCountFor(size);

  Expected<PkeyPtr> ephemeral = generateP256Key();
  if (!ephemeral) {
    return wrapError(ephemeral.error(), "failed to generate ephemeral key");
  }
  Expected<std::string> ephemeralPoint = publicPointOf(ephemeral->get());
  if (!ephemeralPoint) {
    return wrapError(ephemeralPoint.error(),
                     "failed to generate ephemeral key");
  }
  Expected<SecretBytes> shared =
      ecdhSharedSecret(ephemeral->get(), recipient.pkey());
  // The ephemeral private key is needed for nothing else.
  ephemeral->reset();
  if (!shared) return wrapError(shared.error(), "ECDH key exchange failed");
  Expected<SecretBytes> key = hkdfSha256(*shared);
  *shared = SecretBytes();
  if (!key) return wrapError(key.error(), "key derivation failed");
  Expected<GcmCipher> cipher =
      GcmCipher::create(*key, GcmCipher::Direction::Encrypt);
  *key = SecretBytes();
  if (!cipher) return cipher.error();

  Expected<PendingFile> out = PendingFile::create(output);
  if (!out) return wrapError(out.error(), "failed to create output file");

  unsigned char header[kHeaderSize];
  header[0] = kFormatVersion;
  std::copy(ephemeralPoint->begin(), ephemeralPoint->end(), header + 1);
  putBigEndian(header + 66, kChunkSize, 4);
  putBigEndian(header + 70, size, 8);
  putBigEndian(header + 78, chunks, 8);
  if (Error err = writeFull(out->fd(), header, sizeof header)) {
    return wrapError(err, "failed to write header");
  }

  // One buffer holds the chunk header, the plaintext sealed in place, and
  // the tag, so that a chunk costs one allocation for the whole file.
  std::vector<unsigned char> buffer(kChunkHeaderSize + kChunkSize + kTagSize);
  unsigned char* const nonce = buffer.data();
  unsigned char* const body = buffer.data() + kChunkHeaderSize;
  for (std::uint64_t i = 0; i < chunks; ++i) {
    if (Error err = ctx.err()) return err;
    const std::size_t want =
        i + 1 < chunks ? kChunkSize
                       : static_cast<std::size_t>(size - i * kChunkSize);
    Expected<std::size_t> got = readFull(in.get(), body, want);
    if (!got) return wrapf(got.error(), "failed to read chunk {}", i);
    if (*got != want) {
      return errorf(
          "failed to read chunk {}: {} ended after {} of its {} bytes (it "
          "changed while being encrypted)",
          i, input, i * kChunkSize + *got, size);
    }
    if (RAND_bytes(nonce, static_cast<int>(kNonceSize)) != 1) {
      return wrapf(opensslFailure("random source failed"),
                   "failed to generate IV for chunk {}", i);
    }
    putBigEndian(nonce + kNonceSize, want + kTagSize, 4);
    if (Error err = cipher->seal(nonce, body, want, body + want)) {
      return wrapf(err, "failed to encrypt chunk {}", i);
    }
    if (Error err = writeFull(out->fd(), nonce, kChunkHeaderSize)) {
      return wrapf(err, "failed to write chunk {} header", i);
    }
    if (Error err = writeFull(out->fd(), body, want + kTagSize)) {
      return wrapf(err, "failed to write chunk {} ciphertext", i);
    }
  }
  unsigned char extra = 0;
  Expected<std::size_t> more = readFull(in.get(), &extra, 1);
  if (!more) return wrapf(more.error(), "failed to read chunk {}", chunks);
  if (*more != 0) {
    return errorf("{} grew beyond its {} bytes while being encrypted", input,
                  size);
  }
  if (Error err = out->publish()) {
    return wrapError(err, "failed to write output file");
  }
  return Error();
}

}  // namespace korvalen
