// SHA-256 digests (OpenSSL), and the lower-case hexadecimal text in which
// checksum lists and messages show them: the one implementation for the
// backup's checksums and the self-update's download check.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/io.h"

namespace korvalen {

// A digest taken piece by piece, so that a file of any size passes through
// a fixed amount of memory.
class Sha256 {
 public:
  // Fails with "compute SHA-256 digest" when OpenSSL cannot provide one.
  static Expected<Sha256> start();

  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  ~Sha256();

  Error add(std::string_view data);
  // The 32 raw bytes of the digest of everything added. Call it once.
  Expected<std::string> finish();

 private:
  struct State;
  explicit Sha256(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Two lower-case hexadecimal digits per byte.
std::string lowerHex(std::string_view bytes);

// The raw digest of `content`.
Expected<std::string> sha256(std::string_view content);

// The lower-case hexadecimal digest of everything `source` yields.
Expected<std::string> sha256Hex(Reader& source);

}  // namespace korvalen
