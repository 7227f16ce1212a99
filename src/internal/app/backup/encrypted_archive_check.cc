/*
 * Loads the private key and opens a decrypting reader over the file. That reader is wrapped so
 * each read checks the context first. The archive is checked from this stream, and the remaining
 * bytes are then drained.
 */
#include "backup/encrypted_archive_check.h"

#include "backup/encryption/decrypting_reader.h"
#include "backup/encryption/private_key_file.h"
#include "core/read_to_end.h"

namespace korvalen {
namespace {

// The decrypted stream, ended early once the run's context is cancelled.
class CancellableReader : public Reader {
 public:
  CancellableReader(const Context& ctx, Reader& source)
      : ctx_(ctx), source_(source) {}
  Expected<std::size_t> read(char* buffer, std::size_t size) override {
    // A cancelled context's error comes back from the next read, which ends the check between two
    // chunks.
    if (Error err = ctx_.err()) return err;
    return source_.read(buffer, size);
  }

 private:
  const Context& ctx_;
  Reader& source_;
};

}  // namespace

Expected<VerifiedBackup> verifyEncryptedBackupArchive(
    const Context& ctx, const std::string& path,
    const std::string& privateKeyPath) {
  Expected<PkeyPtr> key = loadPrivateKeyFromFile(privateKeyPath);
  if (!key) return wrapError(key.error(), "failed to verify " + path);
  Expected<std::unique_ptr<DecryptingReader>> decrypted =
      DecryptingReader::open(path, key->get());
  key->reset();
  if (!decrypted) {
    return wrapError(decrypted.error(), "failed to verify " + path);
  }
  CancellableReader stream(ctx, **decrypted);
  Expected<VerifiedBackup> verified = verifyBackupArchiveStream(stream, path);
  // This error is returned unwrapped, without the "failed to verify" prefix used for the other
  // failures.
  if (!verified) return verified.error();
  // Draining the tail makes the decryptor check every remaining chunk and the file's end, so a
  // corrupt tail fails the check even after the archive itself passed.
  if (Error err = discardToEnd(stream)) {
    return wrapError(err, "failed to verify " + path);
  }
  return verified;
}

}  // namespace korvalen
