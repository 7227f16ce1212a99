/*
 * Writes and reads the recipient's P-256 private key as PEM. generateKeyPairFile makes a key,
 * exports its public point, writes the PEM into a new owner-only file and returns the point in
 * base64. loadPrivateKeyFromFile reads the file through readKeyFile into SecretBytes, parses it
 * with an empty passphrase and refuses anything that is not a P-256 key.
 */
#include "backup/encryption/private_key_file.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "backup/encryption/base64.h"
#include "backup/encryption/openssl_failure.h"
#include "backup/encryption/small_file.h"
#include "core/errno_error.h"
#include "core/write_file.h"

namespace korvalen {
namespace {

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

// The PEM text goes through OpenSSL's secure heap BIO, which wipes it when
// freed, straight into the new file.
Error writePrivateKeyPem(EVP_PKEY* key, const std::string& path) {
  BioPtr pem(BIO_new(BIO_s_secmem()));
  if (!pem || PEM_write_bio_PrivateKey(pem.get(), key, nullptr, nullptr, 0,
                                       nullptr, nullptr) != 1) {
    return opensslFailure("cannot encode the private key");
  }
  char* data = nullptr;
  // data points into the BIO's own buffer, valid only while pem lives, which covers the write
  // below.
  const long size = BIO_get_mem_data(pem.get(), &data);
  if (size <= 0 || data == nullptr) {
    return makeError("cannot encode the private key");
  }
  // The file is created only after encoding succeeded, so an encoding failure leaves no file
  // behind.
  Expected<UniqueFd> file = createNewFile(path, 0600);
  if (!file) return file.error();
  Error err = writeAll(file->get(), path,
                       std::string_view(data, static_cast<std::size_t>(size)));
  // fsync before close, so a failure to reach the disk is reported and the file is removed.
  if (!err && ::fsync(file->get()) != 0) err = fileError("fsync", path, errno);
  // A close failure counts only when nothing failed before; otherwise it is consumed so the first
  // cause is kept.
  if (Error closed = file->close(); closed && !err)
    err = closed;
  else
    consumeError(closed);
  if (err) {
    // The file is the one this call created; half a key is no key.
    ::unlink(path.c_str());
  }
  return err;
}

}  // namespace

Expected<PkeyPtr> loadPrivateKeyFromFile(const std::string& path) {
  Expected<SecretBytes> text = readKeyFile(path);
  if (!text) return wrapError(text.error(), "failed to read private key file");
  BioPtr bio(BIO_new_mem_buf(text->data(), static_cast<int>(text->size())));
  if (!bio) return opensslFailure("failed to read private key file");
  // An empty passphrase stands in for a prompt, so an encrypted PEM fails to load instead of
  // asking on the terminal.
  EVP_PKEY* raw = PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr,
                                          const_cast<char*>(""));
  if (raw == nullptr) {
    return wrapError(opensslFailure("no PEM private key"),
                     "invalid private key file " + path);
  }
  PkeyPtr key(raw);
  // Any other key type or curve is refused, so the ECDH later gets only P-256 keys.
  if (!isP256Key(key.get())) {
    return errorf("invalid private key file {}: not a P-256 key", path);
  }
  return key;
}

Expected<std::string> generateKeyPairFile(const std::string& path) {
  Expected<PkeyPtr> key = generateP256Key();
  if (!key) return wrapError(key.error(), "failed to generate key pair");
  // The point is taken before the file is written, so a failure here leaves no file.
  Expected<std::string> point = publicPointOf(key->get());
  if (!point) return wrapError(point.error(), "failed to generate key pair");
  if (Error err = writePrivateKeyPem(key->get(), path)) {
    return wrapError(err, "failed to write private key file");
  }
  // The key-file form of the public key.
  return base64Encode(*point);
}

}  // namespace korvalen
