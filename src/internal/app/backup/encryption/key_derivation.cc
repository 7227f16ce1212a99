/*
 * Runs OpenSSL's HKDF through the EVP_KDF interface: fetch the algorithm, make a context, pass the
 * digest name, shared secret, salt and label as parameters, and derive 32 bytes in one call. Both
 * OpenSSL objects are freed by their unique_ptr deleters on every path.
 */
#include "backup/encryption/key_derivation.h"

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <array>
#include <memory>
#include <string>

#include "backup/encryption/encryption_format.h"
#include "backup/encryption/openssl_failure.h"

namespace korvalen {
namespace {

struct KdfFree {
  void operator()(EVP_KDF* kdf) const { EVP_KDF_free(kdf); }
};
struct KdfContextFree {
  void operator()(EVP_KDF_CTX* context) const { EVP_KDF_CTX_free(context); }
};

}  // namespace

Expected<SecretBytes> hkdfSha256(const SecretBytes& sharedSecret) {
  std::unique_ptr<EVP_KDF, KdfFree> kdf(
      EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_HKDF, nullptr));
  if (!kdf) return opensslFailure("HKDF is not available");
  std::unique_ptr<EVP_KDF_CTX, KdfContextFree> context(
      EVP_KDF_CTX_new(kdf.get()));
  if (!context) return opensslFailure("HKDF is not available");
  // Value-initialised, so the salt is 32 zero bytes.
  std::array<unsigned char, 32> salt{};
  std::string digest = "SHA256";
  // The label is copied into a local because OSSL_PARAM only points at its data, which must stay
  // alive through the derive call.
  std::string label(encryption::derivationLabel());
  // A size of 0 for the digest name lets OpenSSL take its length from the terminating zero.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest.data(), 0),
      OSSL_PARAM_construct_octet_string(
          OSSL_KDF_PARAM_KEY, const_cast<unsigned char*>(sharedSecret.data()),
          sharedSecret.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt.data(),
                                        salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, label.data(),
                                        label.size()),
      OSSL_PARAM_construct_end(),
  };
  // The output length comes from key.size(), which is 32.
  SecretBytes key(encryption::kKeySize);
  if (EVP_KDF_derive(context.get(), key.data(), key.size(), params) != 1) {
    return opensslFailure("HKDF failed");
  }
  return key;
}

}  // namespace korvalen
