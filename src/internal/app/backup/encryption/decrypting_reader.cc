#include "backup/encryption/decrypting_reader.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "backup/encryption/encryption_format.h"
#include "backup/encryption/fd_io.h"
#include "backup/encryption/gcm_cipher.h"
#include "backup/encryption/key_derivation.h"
#include "backup/encryption/p256_key.h"
#include "core/errno_error.h"
#include "core/unique_fd.h"

namespace korvalen {

struct DecryptingReader::State {
  UniqueFd fd;
  std::optional<GcmCipher> cipher;
  std::uint64_t size = 0;
  std::uint64_t chunks = 0;
  std::uint64_t nextIndex = 0;
  bool endChecked = false;
  std::vector<unsigned char> buffer;
  std::string_view pending;  // the current chunk's plaintext not yet read

  // The plaintext bytes of chunk `index`.
  std::size_t plaintextOf(std::uint64_t index) const {
    if (index + 1 < chunks) return encryption::kChunkSize;
    return static_cast<std::size_t>(size - index * encryption::kChunkSize);
  }

  Error readExactly(void* into, std::size_t want, std::string_view what) {
    Expected<std::size_t> got = readFull(fd.get(), into, want);
    if (!got) return wrapf(got.error(), "failed to read {}", what);
    if (*got != want) return errorf("the file is truncated in {}", what);
    return Error();
  }
};

DecryptingReader::DecryptingReader(std::unique_ptr<State> state)
    : state_(std::move(state)) {}

DecryptingReader::~DecryptingReader() = default;

Expected<std::unique_ptr<DecryptingReader>> DecryptingReader::open(
    const std::string& path, EVP_PKEY* privateKey) {
  using namespace encryption;
  auto state = std::make_unique<State>();
  state->fd = UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!state->fd.valid()) return fileError("open", path, errno);

  unsigned char header[kHeaderSize];
  if (Error err = state->readExactly(header, sizeof header, "the header")) {
    return err;
  }
  if (header[0] != kFormatVersion) {
    return errorf("unsupported format version {} (expected {})", header[0],
                  kFormatVersion);
  }
  const std::uint64_t chunkSize = getBigEndian(header + 66, 4);
  if (chunkSize != kChunkSize) {
    return errorf("chunk size {} in the header (expected {})", chunkSize,
                  kChunkSize);
  }
  state->size = getBigEndian(header + 70, 8);
  state->chunks = getBigEndian(header + 78, 8);
  if (state->chunks != chunkCountFor(state->size)) {
    return errorf(
        "the header gives {} chunks for {} bytes of plaintext (expected {})",
        state->chunks, state->size, chunkCountFor(state->size));
  }
  Expected<PublicKey> ephemeral = publicKeyFromPoint(
      std::string_view(reinterpret_cast<const char*>(header + 1), kPointSize));
  if (!ephemeral) {
    return wrapError(ephemeral.error(), "invalid ephemeral key in the header");
  }
  Expected<SecretBytes> shared =
      ecdhSharedSecret(privateKey, ephemeral->pkey());
  if (!shared) return wrapError(shared.error(), "ECDH key exchange failed");
  Expected<SecretBytes> key = hkdfSha256(*shared);
  *shared = SecretBytes();
  if (!key) return wrapError(key.error(), "key derivation failed");
  Expected<GcmCipher> cipher =
      GcmCipher::create(*key, GcmCipher::Direction::Decrypt);
  *key = SecretBytes();
  if (!cipher) return cipher.error();
  state->cipher.emplace(std::move(*cipher));
  state->buffer.resize(kChunkHeaderSize + kChunkSize + kTagSize);
  return std::unique_ptr<DecryptingReader>(
      new DecryptingReader(std::move(state)));
}

std::uint64_t DecryptingReader::plaintextSize() const {
  return state_->size;
}

Expected<std::string_view> DecryptingReader::nextChunk() {
  using namespace encryption;
  State& s = *state_;
  if (s.nextIndex == s.chunks) {
    if (!s.endChecked) {
      unsigned char extra = 0;
      Expected<std::size_t> more = readFull(s.fd.get(), &extra, 1);
      if (!more) return wrapError(more.error(), "failed to read the end");
      if (*more != 0) {
        return errorf("unexpected data after the last of {} chunks", s.chunks);
      }
      s.endChecked = true;
    }
    return std::string_view();
  }
  const std::uint64_t i = s.nextIndex;
  unsigned char* const nonce = s.buffer.data();
  unsigned char* const body = s.buffer.data() + kChunkHeaderSize;
  if (Error err = s.readExactly(nonce, kChunkHeaderSize,
                                fmt::format("chunk {} header", i))) {
    return err;
  }
  const std::uint64_t sealed = getBigEndian(nonce + kNonceSize, 4);
  const std::size_t plain = s.plaintextOf(i);
  if (sealed != plain + kTagSize) {
    return errorf("chunk {} has sealed length {} (expected {})", i, sealed,
                  plain + kTagSize);
  }
  if (Error err =
          s.readExactly(body, plain + kTagSize, fmt::format("chunk {}", i))) {
    return err;
  }
  if (Error err = s.cipher->open(nonce, body, plain, body + plain)) {
    return wrapf(err,
                 "chunk {} failed authentication (wrong key or damaged "
                 "file)",
                 i);
  }
  ++s.nextIndex;
  return std::string_view(reinterpret_cast<const char*>(body), plain);
}

Expected<std::size_t> DecryptingReader::read(char* buffer, std::size_t size) {
  State& s = *state_;
  // An empty chunk only ends the stream; never return 0 before the end.
  while (s.pending.empty()) {
    Expected<std::string_view> chunk = nextChunk();
    if (!chunk) return chunk.error();
    if (chunk->empty()) return std::size_t{0};
    s.pending = *chunk;
  }
  const std::size_t n = std::min(size, s.pending.size());
  std::memcpy(buffer, s.pending.data(), n);
  s.pending.remove_prefix(n);
  return n;
}

}  // namespace korvalen
