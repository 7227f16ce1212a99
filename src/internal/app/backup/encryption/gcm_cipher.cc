/*
 * Wraps one OpenSSL cipher context set to AES-256-GCM: create installs the key and a 12-byte nonce
 * length once, and each chunk then reinitialises only the nonce. Sealing is beginSeal, any number
 * of sealPart calls, then finishSeal; open does the matching steps in one call and checks the tag
 * last. Data is transformed in place, and OpenSSL failures become errors through opensslFailure.
 */
#include "backup/encryption/gcm_cipher.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <climits>

#include "backup/encryption/encryption_format.h"
#include "backup/encryption/openssl_failure.h"

namespace korvalen {

void GcmCipher::ContextFree::operator()(EVP_CIPHER_CTX* context) const {
  // Frees the key schedule wiped.
  EVP_CIPHER_CTX_free(context);
}

Expected<GcmCipher> GcmCipher::create(const SecretBytes& key,
                                      Direction direction) {
  // OpenSSL reads exactly 32 key bytes, so any other length is refused before it is handed over.
  if (key.size() != encryption::kKeySize) {
    return errorf("failed to create AES cipher: key of {} bytes", key.size());
  }
  EVP_CIPHER_CTX* raw = EVP_CIPHER_CTX_new();
  if (raw == nullptr) {
    return wrapError(opensslFailure("out of memory"),
                     "failed to create AES cipher");
  }
  // The cipher owns the context from here, so each early return below frees it.
  GcmCipher cipher(raw);
  const int encrypting = direction == Direction::Encrypt ? 1 : 0;
  if (EVP_CipherInit_ex(raw, EVP_aes_256_gcm(), nullptr, key.data(), nullptr,
                        encrypting) != 1) {
    return wrapError(opensslFailure("cannot set the key"),
                     "failed to create AES cipher");
  }
  // The nonce length is set after the cipher is chosen and before any nonce is given.
  if (EVP_CIPHER_CTX_ctrl(raw, EVP_CTRL_GCM_SET_IVLEN,
                          static_cast<int>(encryption::kNonceSize),
                          nullptr) != 1) {
    return wrapError(opensslFailure("cannot set the nonce length"),
                     "failed to create GCM");
  }
  return cipher;
}

Error GcmCipher::beginSeal(const unsigned char* nonce) {
  // Null cipher and key keep those set by create; only the new nonce restarts GCM for the next
  // chunk.
  if (EVP_EncryptInit_ex(context_.get(), nullptr, nullptr, nullptr, nonce) !=
      1) {
    return opensslFailure("sealing failed");
  }
  return Error();
}

Error GcmCipher::sealPart(unsigned char* data, std::size_t size) {
  // GCM is a stream mode: every byte given comes out at once.
  int produced = 0;
  // OpenSSL takes an int length, so larger sizes are refused before the cast.
  if (size > INT_MAX ||
      EVP_EncryptUpdate(context_.get(), data, &produced, data,
                        static_cast<int>(size)) != 1 ||
      static_cast<std::size_t>(produced) != size) {
    return opensslFailure("sealing failed");
  }
  return Error();
}

Error GcmCipher::finishSeal(unsigned char* tag) {
  // GCM emits nothing at the final step; the buffer only satisfies the call, and any output there
  // counts as a failure.
  unsigned char none[16];
  int finished = 0;
  if (EVP_EncryptFinal_ex(context_.get(), none, &finished) != 1 ||
      finished != 0 ||
      EVP_CIPHER_CTX_ctrl(context_.get(), EVP_CTRL_GCM_GET_TAG,
                          static_cast<int>(encryption::kTagSize), tag) != 1) {
    return opensslFailure("sealing failed");
  }
  return Error();
}

Error GcmCipher::open(const unsigned char* nonce, unsigned char* data,
                      std::size_t size, const unsigned char* tag) {
  EVP_CIPHER_CTX* context = context_.get();
  int produced = 0;
  int finished = 0;
  // The expected tag is set after the ciphertext and before the final step, which is where GCM
  // compares it.
  if (size > INT_MAX ||
      EVP_DecryptInit_ex(context, nullptr, nullptr, nullptr, nonce) != 1 ||
      EVP_DecryptUpdate(context, data, &produced, data,
                        static_cast<int>(size)) != 1 ||
      EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG,
                          static_cast<int>(encryption::kTagSize),
                          const_cast<unsigned char*>(tag)) != 1) {
    return opensslFailure("opening failed");
  }
  // data already holds the decrypted bytes when this fails, so a caller must discard them; the
  // queue is cleared so a later opensslFailure does not report this failure.
  if (EVP_DecryptFinal_ex(context, data + produced, &finished) != 1) {
    ERR_clear_error();
    return makeError("message authentication failed");
  }
  return Error();
}

}  // namespace korvalen
