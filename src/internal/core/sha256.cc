/*
 * Wraps an OpenSSL EVP digest context for SHA-256. start() allocates and initialises the context,
 * add() feeds it bytes, and finish() writes the digest and drops the context, so each Sha256
 * yields one digest. sha256() digests a whole string. sha256Hex() feeds a Reader's output through
 * one 1 MiB buffer and converts the raw digest with lowerHex. Every OpenSSL failure is reported as
 * the same "compute SHA-256 digest" error.
 */
#include "core/sha256.h"

#include <openssl/evp.h>

#include <utility>
#include <vector>

namespace korvalen {
namespace {

// Large reads keep the hashing, not the system calls, the cost.
constexpr std::size_t kReadSize = 1 << 20;

Error digestFailure() {
  return makeError("compute SHA-256 digest");
}

}  // namespace

// State owns the context and frees it in its destructor, so a return from start() after a failed
// init still releases it; copying is deleted so the context is never freed twice.
struct Sha256::State {
  EVP_MD_CTX* const context = EVP_MD_CTX_new();

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() { EVP_MD_CTX_free(context); }
};

Expected<Sha256> Sha256::start() {
  auto state = std::make_unique<State>();
  // EVP_MD_CTX_new runs in State's member initialiser; its null result is caught here, before any
  // use.
  if (state->context == nullptr ||
      EVP_DigestInit_ex(state->context, EVP_sha256(), nullptr) != 1) {
    return digestFailure();
  }
  return Sha256(std::move(state));
}

Sha256::Sha256(std::unique_ptr<State> state) : state_(std::move(state)) {}
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

Error Sha256::add(std::string_view data) {
  // state_ is null after finish() or in a moved-from object, and add then fails instead of
  // touching a context that is gone.
  if (!state_ ||
      EVP_DigestUpdate(state_->context, data.data(), data.size()) != 1) {
    return digestFailure();
  }
  return Error();
}

Expected<std::string> Sha256::finish() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!state_ || EVP_DigestFinal_ex(state_->context, digest, &length) != 1) {
    return digestFailure();
  }
  // Dropping the state after a successful finish makes any later add or finish return the digest
  // failure.
  state_.reset();
  return std::string(reinterpret_cast<const char*>(digest), length);
}

std::string lowerHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  // The byte is unsigned, so the shift gives 0 to 15; for example, 0xa0 gives kDigits[10] 'a' and
  // kDigits[0] '0', that is "a0".
  for (unsigned char byte : bytes) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0f]);
  }
  return text;
}

Expected<std::string> sha256(std::string_view content) {
  Expected<Sha256> digest = Sha256::start();
  if (!digest) return digest.error();
  if (Error err = digest->add(content)) return err;
  return digest->finish();
}

Expected<std::string> sha256Hex(Reader& source) {
  Expected<Sha256> digest = Sha256::start();
  if (!digest) return digest.error();
  std::vector<char> buffer(kReadSize);
  while (true) {
    Expected<std::size_t> n = source.read(buffer.data(), buffer.size());
    if (!n) return n.error();
    // A read of zero bytes is the end of the stream; a read error ends the digest early and is
    // returned as it is.
    if (*n == 0) break;
    if (Error err = digest->add(std::string_view(buffer.data(), *n))) {
      return err;
    }
  }
  Expected<std::string> raw = digest->finish();
  if (!raw) return raw.error();
  return lowerHex(*raw);
}

}  // namespace korvalen
