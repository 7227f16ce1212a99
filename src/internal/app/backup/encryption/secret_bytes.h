// Bytes that must not outlive their use: private key text, shared secrets,
// derived keys. They are wiped (OPENSSL_cleanse, which the compiler cannot
// leave out) when they end or are replaced.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace korvalen {

class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t size) : bytes_(size) {}
  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes() { wipe(); }

  unsigned char* data() { return bytes_.data(); }
  const unsigned char* data() const { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }
  std::string_view view() const {
    return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()};
  }

  // Shortens to `size` bytes, wiping what is dropped.
  void truncate(std::size_t size);

 private:
  void wipe();

  std::vector<unsigned char> bytes_;
};

}  // namespace korvalen
