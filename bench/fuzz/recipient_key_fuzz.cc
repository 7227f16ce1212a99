// The recipient public key an operator gives in a key file (base64 of the
// uncompressed P-256 point). A key accepted is a point of the curve that
// encodes back to the text given, but for the unused low bits of the last
// character before the padding: like Go's standard decoding, the decoder
// ignores them, so "...DY=" and "...Db=" name one key.
#include <string>

#include "backup/encryption/base64.h"
#include "backup/encryption/recipient_key.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace korvalen;
  const std::string_view text = fuzz::bytes(data, size);
  Expected<PublicKey> key = loadPublicKeyFromBase64(text);
  if (!key) {
    const std::string message = key.error().message();
    FUZZ_CHECK(message.starts_with("invalid "));
    return 0;
  }
  FUZZ_CHECK(key->point().size() == 65);
  FUZZ_CHECK(key->point().front() == '\x04');
  FUZZ_CHECK(key->pkey() != nullptr);
  const std::string encoded = base64Encode(key->point());
  FUZZ_CHECK(encoded.size() == text.size());
  const std::size_t last = encoded.find_last_not_of('=');
  FUZZ_CHECK(last != std::string::npos && last > 0);
  FUZZ_CHECK(encoded.compare(0, last, text.substr(0, last)) == 0);
  FUZZ_CHECK(
      encoded.compare(last + 1, std::string::npos, text.substr(last + 1)) == 0);
  return 0;
}
