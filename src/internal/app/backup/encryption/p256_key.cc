/*
 * Builds and checks P-256 keys with OpenSSL's parameter interfaces: a 65-byte point becomes a
 * PublicKey after length, prefix, decoding and a full public check; new pairs come from
 * EVP_PKEY_Q_keygen; publicPointOf exports a key's encoded point; and ecdhSharedSecret derives the
 * 32-byte secret between an own key and a peer key. Keys are owned by PkeyPtr, or in PublicKey by
 * a shared_ptr with the same deleter.
 */
#include "backup/encryption/p256_key.h"

#include <fmt/format.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include "backup/encryption/encryption_format.h"
#include "backup/encryption/openssl_failure.h"

namespace korvalen {
namespace {

// OpenSSL's name for P-256, used to build keys and to compare the group of a loaded key.
constexpr char kP256GroupName[] = "prime256v1";

struct PkeyContextFree {
  void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
using PkeyContextPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyContextFree>;

}  // namespace

void PkeyFree::operator()(EVP_PKEY* key) const {
  EVP_PKEY_free(key);
}

Expected<PublicKey> publicKeyFromPoint(std::string_view point) {
  // Length comes first so that point[0] below is in range.
  if (point.size() != encryption::kPointSize) {
    return errorf("invalid public key length: expected 65 bytes, got {}",
                  point.size());
  }
  const auto prefix = static_cast<unsigned char>(point[0]);
  if (prefix != 0x04) {
    return errorf(
        "invalid public key format: expected uncompressed point (0x04 "
        "prefix), got 0x{:02x}",
        prefix);
  }
  // A mutable copy for OSSL_PARAM, later moved into the PublicKey.
  std::string bytes(point);
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME,
                                       const_cast<char*>(kP256GroupName), 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, bytes.data(),
                                        bytes.size()),
      OSSL_PARAM_construct_end(),
  };
  // EVP_PKEY_PUBLIC_KEY imports only the public part.
  PkeyContextPtr context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* raw = nullptr;
  if (!context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
      EVP_PKEY_fromdata(context.get(), &raw, EVP_PKEY_PUBLIC_KEY, params) !=
          1) {
    return wrapError(opensslFailure("point is not on curve"),
                     "invalid P-256 public key");
  }
  // Owned from here, so a failed check below frees the key.
  std::shared_ptr<EVP_PKEY> key(raw, PkeyFree());
  // Decoding a point checks that it lies on the curve; the full check
  // refuses the point at infinity and points outside the group too.
  PkeyContextPtr check(EVP_PKEY_CTX_new_from_pkey(nullptr, raw, nullptr));
  if (!check || EVP_PKEY_public_check(check.get()) != 1) {
    return wrapError(opensslFailure("point is not on curve"),
                     "invalid P-256 public key");
  }
  return PublicKey(std::move(bytes), std::move(key));
}

Expected<PkeyPtr> generateP256Key() {
  // OpenSSL's curve name for the same group as prime256v1.
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  if (key == nullptr) return opensslFailure("key generation failed");
  return PkeyPtr(key);
}

Expected<std::string> publicPointOf(EVP_PKEY* key) {
  std::string point(encryption::kPointSize, '\0');
  std::size_t length = 0;
  if (EVP_PKEY_get_octet_string_param(
          key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY,
          reinterpret_cast<unsigned char*>(point.data()), point.size(),
          &length) != 1) {
    return opensslFailure("cannot read the public point");
  }
  // Only the 65-byte uncompressed form is accepted, the form the file header stores.
  if (length != encryption::kPointSize || point[0] != '\x04') {
    return errorf("the public point has {} bytes, expected 65", length);
  }
  return point;
}

bool isP256Key(EVP_PKEY* key) {
  char group[64] = {};
  std::size_t length = 0;
  // A failure to read the group name makes the result false.
  return EVP_PKEY_is_a(key, "EC") &&
         EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group,
                                        sizeof group, &length) == 1 &&
         std::string_view(group, length) == kP256GroupName;
}

Expected<SecretBytes> ecdhSharedSecret(EVP_PKEY* own, EVP_PKEY* peer) {
  PkeyContextPtr context(EVP_PKEY_CTX_new_from_pkey(nullptr, own, nullptr));
  std::size_t length = 0;
  // Derive with a null buffer only reports the needed length.
  if (!context || EVP_PKEY_derive_init(context.get()) != 1 ||
      EVP_PKEY_derive_set_peer(context.get(), peer) != 1 ||
      EVP_PKEY_derive(context.get(), nullptr, &length) != 1) {
    return opensslFailure("derivation failed");
  }
  SecretBytes secret(length);
  if (EVP_PKEY_derive(context.get(), secret.data(), &length) != 1) {
    return opensslFailure("derivation failed");
  }
  // Keeps just the bytes the second call wrote.
  secret.truncate(length);
  // The P-256 X coordinate is 32 bytes, the size the HKDF input is expected to have.
  if (secret.size() != encryption::kKeySize) {
    return errorf("shared secret of {} bytes, expected 32", secret.size());
  }
  return secret;
}

}  // namespace korvalen
