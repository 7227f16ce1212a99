/*
 * Resolves the recipient public key. A non-empty path is read as a key file, whose text is trimmed
 * and then handled like any other base64 key text; an empty path uses the build's built-in base64
 * key. Every text is base64-decoded, and the bytes go to publicKeyFromPoint, which judges the
 * point.
 */
#include "backup/encryption/recipient_key.h"

#include "backup/encryption/base64.h"
#include "backup/encryption/encryption_format.h"
#include "backup/encryption/small_file.h"
#include "core/text_trim.h"

namespace korvalen {

bool hasBuiltInRecipientKey() {
  return !encryption::builtInRecipientKey().empty();
}

Expected<PublicKey> loadEncryptionKey(const std::string& path) {
  if (!path.empty()) return loadPublicKeyFromFile(path);
  if (!hasBuiltInRecipientKey()) {
    return makeError(
        "this build has no built-in recipient key: give the recipient's "
        "public key file with --encryption-key");
  }
  return loadPublicKeyFromBase64(encryption::builtInRecipientKey());
}

Expected<PublicKey> loadPublicKeyFromFile(const std::string& path) {
  Expected<SecretBytes> content = readKeyFile(path);
  if (!content) {
    return wrapError(content.error(), "failed to read public key file");
  }
  // Trimming lets a key file carry spaces or a final line feed around its text.
  return loadPublicKeyFromBase64(trimSpace(content->view()));
}

Expected<PublicKey> loadPublicKeyFromBase64(std::string_view text) {
  Expected<std::string> point = base64Decode(text);
  if (!point) return wrapError(point.error(), "invalid base64 public key");
  return publicKeyFromPoint(*point);
}

}  // namespace korvalen
