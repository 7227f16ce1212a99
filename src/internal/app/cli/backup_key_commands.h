// `backup keygen` and `backup decrypt`: the recipient's side of encrypted
// backups, so that an operator can make a key pair and read an encrypted
// archive back with this tool alone.
#pragma once

#include <ostream>

#include "cli/command_tree.h"
#include "config/environment_lookup.h"

namespace korvalen::cli {

// `keygen PRIVATE_KEY_FILE` writes a new private key (PKCS#8 PEM, 0600,
// never over anything) and prints the public key on `out` in the key-file
// form. `decrypt ARCHIVE.enc --key FILE [--out FILE]` decrypts into a new
// file, by default the name without ".enc".
void attachBackupKeyCommands(CommandTree& tree, CLI::App& backup,
                             const EnvironmentLookup& environment,
                             std::ostream& out);

// The decrypted archive's default name: `path` without ".enc"; fails for a
// name without it.
Expected<std::string> decryptedArchivePath(const std::string& path);

}  // namespace korvalen::cli
