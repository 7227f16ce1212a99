/*
 * Registers `backup keygen` and `backup decrypt` under the backup command and carries out
 * decryption. Each action captures a shared_ptr to the storage CLI11 writes while parsing, so the
 * lambda reads the parsed values after this function has returned. Decryption resolves the key and
 * output paths from flags or variables, derives the output name when none is given, loads the key,
 * and only then decrypts under the process's interruption context.
 */
#include "cli/backup_key_commands.h"

#include <memory>
#include <string>

#include "backup/encryption/decrypt_file.h"
#include "backup/encryption/private_key_file.h"
#include "cli/bound_flag.h"
#include "core/log.h"
#include "core/signals.h"

namespace korvalen::cli {
namespace {

// `archive` is the required positional argument; key and out are bound flags, so KORVALEN_KEY and
// KORVALEN_OUT can supply them as well.
struct DecryptFlags {
  std::string archive;
  TextFlag key{"key", ""};
  TextFlag out{"out", ""};
};

Error runDecrypt(const DecryptFlags& flags,
                 const EnvironmentLookup& environment) {
  const std::string keyPath = flags.key.value(environment);
  // The default is empty and an empty variable counts as unset, so an empty text here means no key
  // was given anywhere.
  if (keyPath.empty()) {
    return makeError("backup decrypt needs the private key file: --key FILE");
  }
  std::string output = flags.out.value(environment);
  if (output.empty()) {
    // For example, "b.tar.gz.enc" gives "b.tar.gz"; a name without the suffix fails with a hint to
    // pass --out.
    Expected<std::string> derived = decryptedArchivePath(flags.archive);
    if (!derived) return derived.error();
    output = *derived;
  }
  // The key is read only after the output name is settled, so a bad archive name fails before the
  // key file is opened.
  Expected<PkeyPtr> key = loadPrivateKeyFromFile(keyPath);
  if (!key) return key.error();
  log::info("Decrypting backup archive...",
            {{"path", flags.archive}, {"output", output}});
  // `key` stays alive until the function returns, so the raw key pointer outlives the call; a stop
  // signal cancels through interruptionContext().
  if (Error err = decryptFile(interruptionContext(), flags.archive, output,
                              key->get())) {
    return err;
  }
  log::info("Backup archive decrypted", {{"path", output}});
  return Error();
}

}  // namespace

Expected<std::string> decryptedArchivePath(const std::string& path) {
  constexpr std::string_view kSuffix = ".enc";
  // Rejects "", ".enc" itself (length not above 4), names without the suffix, and "dir/.enc",
  // whose base name would be empty. For example, "a.enc" has length 5, above 4, and gives "a".
  if (path.size() <= kSuffix.size() || !path.ends_with(kSuffix) ||
      path.ends_with("/.enc")) {
    return errorf(
        "cannot name the decrypted file: {} does not end in \".enc\"; give "
        "--out FILE",
        path);
  }
  return path.substr(0, path.size() - kSuffix.size());
}

void attachBackupKeyCommands(CommandTree& tree, CLI::App& backup,
                             const EnvironmentLookup& environment,
                             std::ostream& out) {
  CLI::App& keygen = tree.addCommand(
      backup, "keygen", "Make a key pair for encrypted backups",
      "Make a P-256 key pair for encrypted backups. The private key is "
      "written as PKCS#8 PEM into PRIVATE_KEY_FILE, a new file readable by "
      "its owner only (an existing file is never replaced); keep it away "
      "from the deployment's host. The public key is printed on standard "
      "output in the key-file form (base64): save it to a file and give that "
      "to backup create --encryption-key.");
  // Heap storage, because CLI11 keeps a reference to it after this function returns and the action
  // reads it later.
  auto keyFile = std::make_shared<std::string>();
  keygen.add_option("PRIVATE_KEY_FILE", *keyFile, "The new private key file")
      ->required();
  // With UsageOnFailure::Hide, a failed keygen prints only its error, not the usage text.
  tree.setAction(
      keygen,
      [keyFile, &out]() -> Error {
        Expected<std::string> publicKey = generateKeyPairFile(*keyFile);
        if (!publicKey) return publicKey.error();
        log::info("Private key written", {{"path", *keyFile}});
        // The public key goes to `out`, away from the log, so it can be redirected straight into a
        // key file; the flush makes it appear at once.
        out << *publicKey << "\n";
        out.flush();
        return Error();
      },
      UsageOnFailure::Hide);

  CLI::App& decrypt = tree.addCommand(
      backup, "decrypt", "Decrypt an encrypted backup archive",
      "Decrypt ARCHIVE.enc with the recipient's private key (the PKCS#8 PEM "
      "file of backup keygen) into a new file: --out FILE, or the archive's "
      "name without \".enc\". An existing file is never replaced. Every "
      "chunk's authentication tag, the sizes in the header and the chunk "
      "count are checked, so a damaged, truncated or extended file fails; "
      "the output appears only when all of it checked out. The format binds "
      "no chunk to its position: two full 4 MiB chunks swapped with each "
      "other cannot be detected. Check the result with backup verify.");
  auto decryptFlags = std::make_shared<DecryptFlags>();
  decrypt
      .add_option("ARCHIVE", decryptFlags->archive,
                  "The encrypted archive (.enc)")
      ->required();
  decryptFlags->key.addTo(decrypt, "The private key file (PKCS#8 PEM)");
  decryptFlags->out.addTo(
      decrypt, "The decrypted file (default: the archive without \".enc\")");
  tree.setAction(
      decrypt,
      [decryptFlags, environment]() {
        return runDecrypt(*decryptFlags, environment);
      },
      UsageOnFailure::Hide);
}

}  // namespace korvalen::cli
