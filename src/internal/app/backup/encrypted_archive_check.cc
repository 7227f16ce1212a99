#include "backup/encrypted_archive_check.h"

#include <filesystem>

#include "backup/encryption/decrypt_file.h"
#include "backup/encryption/private_key_file.h"
#include "core/path_join.h"
#include "core/removal_guard.h"
#include "core/unique_directory.h"

namespace korvalen {
namespace {

Expected<VerifiedBackup> decryptAndVerify(const Context& ctx,
                                          const std::string& path,
                                          const std::string& privateKeyPath,
                                          const std::string& temporaryDir) {
  Expected<PkeyPtr> key = loadPrivateKeyFromFile(privateKeyPath);
  if (!key) return key.error();
  // The plaintext is the whole database: it goes only into a directory
  // nobody else can enter, and is gone when the check ends.
  Expected<std::string> dir =
      makeUniqueDirectory(temporaryDir, "korvalen_verify_", 0700);
  if (!dir) return wrapError(dir.error(), "failed to create temp directory");
  RemovalGuard removal(*dir, "temporary directory");
  std::string name = std::filesystem::path(path).filename().string();
  if (name.ends_with(".enc")) name.resize(name.size() - 4);
  const std::string plain = joinPath(*dir, name);
  if (Error err = decryptFile(ctx, path, plain, key->get())) return err;
  key->reset();
  return verifyBackupArchive(plain);
}

}  // namespace

Expected<VerifiedBackup> verifyEncryptedBackupArchive(
    const Context& ctx, const std::string& path,
    const std::string& privateKeyPath, const std::string& temporaryDir) {
  Expected<VerifiedBackup> verified =
      decryptAndVerify(ctx, path, privateKeyPath, temporaryDir);
  if (!verified) return wrapError(verified.error(), "failed to verify " + path);
  return verified;
}

}  // namespace korvalen
