// One encryption or decryption of a file with the backup encryption, for
// bench/encryption_vs_age.sh, which times it beside age on the same file.
//
//   korvalen_encryption_bench keygen PRIVATE_KEY_FILE   (public key on stdout)
//   korvalen_encryption_bench encrypt PUBLIC_KEY_FILE INPUT OUTPUT
//   korvalen_encryption_bench decrypt PRIVATE_KEY_FILE INPUT OUTPUT
#include <cstdio>
#include <string>

#include "backup/encryption/decrypt_file.h"
#include "backup/encryption/encrypt_file.h"
#include "backup/encryption/private_key_file.h"
#include "backup/encryption/recipient_key.h"

namespace {

using namespace korvalen;

Error run(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const Context ctx = Context::background();
  if (mode == "keygen" && argc == 3) {
    Expected<std::string> publicKey = generateKeyPairFile(argv[2]);
    if (!publicKey) return publicKey.error();
    std::printf("%s\n", publicKey->c_str());
    return Error();
  }
  if (mode == "encrypt" && argc == 5) {
    Expected<PublicKey> key = loadPublicKeyFromFile(argv[2]);
    if (!key) return key.error();
    return encryptFile(ctx, argv[3], argv[4], *key);
  }
  if (mode == "decrypt" && argc == 5) {
    Expected<PkeyPtr> key = loadPrivateKeyFromFile(argv[2]);
    if (!key) return key.error();
    return decryptFile(ctx, argv[3], argv[4], key->get());
  }
  return makeError(
      "usage: korvalen_encryption_bench keygen KEY | encrypt PUBLIC IN OUT | "
      "decrypt PRIVATE IN OUT");
}

}  // namespace

int main(int argc, char** argv) {
  if (korvalen::Error err = run(argc, argv)) {
    std::fprintf(stderr, "%s\n", err.message().c_str());
    return 1;
  }
  return 0;
}
