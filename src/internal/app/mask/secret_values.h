// Values that are secrets whatever key they stand under: the user
// information of a URL and the body of a PEM private key. Every mask
// applies these, so a connection URL under a harmless name ("DATABASE_URL")
// or a key pasted into a harmless field still leaves the bundle masked.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace korvalen {

// The user information of every URL: "scheme://user:PASSWORD@host" keeps
// the user and masks the password, "scheme://TOKEN@host" masks the token.
// The password may hold any character ("/", "@", "+", ":"): the user
// information ends at the last "@" of the URL, and the URL ends at white
// space, or at the quote that opened it when the URL stands in quotes
// ('...', "...", `...`). A user part holding "/", "?" or "#" is a path, not
// a user, and stays. An empty password stays (nothing to hide).
std::string maskUrlCredentials(std::string_view text);

// Every "-----BEGIN <label>-----" block whose label names a private key
// ("PRIVATE KEY", "RSA PRIVATE KEY", "OPENSSH PRIVATE KEY", "PGP PRIVATE KEY
// BLOCK", ...), from its BEGIN line through its END line, becomes
// ********. A block without an END line is masked to the end of the text.
std::string maskPrivateKeyBlocks(std::string_view text);

// Both of the above.
std::string maskSecretValues(std::string_view text);

// The same three, for texts that may be as large as a command's whole
// output: nothing (no copy) when there is nothing to mask.
std::optional<std::string> maskedUrlCredentials(std::string_view text);
std::optional<std::string> maskedPrivateKeyBlocks(std::string_view text);
// Replaces the text only when something in it was masked.
void maskSecretValuesInPlace(std::string& text);

// Told the scheme ("postgresql+asyncpg", "https") of each URL whose
// credential was masked.
using MaskedUrlNotice = std::function<void(std::string_view scheme)>;

// maskedUrlCredentials, telling `notice` of every credential it hides. A
// credential that already reads ******** (a text masked before) is left as
// it is and not told, so masking twice changes nothing and counts nothing.
std::optional<std::string> maskedUrlCredentials(std::string_view text,
                                                const MaskedUrlNotice& notice);

// What maskedPrivateKeyBlocks did to one text.
struct PrivateKeyMasking {
  std::optional<std::string> masked;  // nothing when no block was found
  std::size_t blocks = 0;             // blocks masked
  // The last block has no END line: it was masked to the end of the text,
  // and a reader of a longer stream should look for its END further on.
  bool leftOpen = false;
};
PrivateKeyMasking maskPrivateKeyBlocksCounted(std::string_view text);

}  // namespace korvalen
