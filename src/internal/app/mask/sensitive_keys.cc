// Which keys name a secret.
#include <algorithm>
#include <array>
#include <string>

#include "mask/entry_keys.h"
#include "mask/masking.h"

namespace korvalen {
namespace {

// The classic four markers and the additions that real secrets need:
// - "auth": Redis keeps the replication password in `masterauth`, the Neo4j
//   image takes NEO4J_AUTH=user/password, and settings such as auth_token or
//   Authorization carry credentials in spellings without the other markers;
// - "cookie": the Erlang cookie (RABBITMQ_ERLANG_COOKIE), which gives full
//   control of the RabbitMQ node to whoever knows it;
// - "dn_lookup_bind" and "other_bind": RabbitMQ's LDAP bind credentials,
//   {UserDN, Password} tuples in `rabbitmqctl environment`. Exact names
//   rather than "bind", which would hide every listen address (Redis `bind`,
//   *_BIND_ADDRESS) from the bundle.
// Masking a harmless setting costs little; leaking a password into a
// support bundle does not.
constexpr std::array<std::string_view, 8> kSensitiveKeyMarkers = {
    "pass", "secret", "token",          "key",
    "auth", "cookie", "dn_lookup_bind", "other_bind"};

// U+212A KELVIN SIGN, whose lower case is the ASCII letter "k".
constexpr std::string_view kKelvinSign = "\xE2\x84\xAA";

char lowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The markers are ASCII, so only characters whose lower case is ASCII can
// complete one: the ASCII letters and the Kelvin sign (U+0130, the other
// such character, lowers to "i", which no marker holds). Every other
// non-ASCII character lowers to a non-ASCII one (fullwidth "ＰＡＳＳ" stays
// fullwidth), so its bytes are kept as they are; they cannot form or break
// an ASCII marker.
std::string lowerForMarkerSearch(std::string_view key) {
  std::string lowered;
  lowered.reserve(key.size());
  while (!key.empty()) {
    if (key.substr(0, kKelvinSign.size()) == kKelvinSign) {
      lowered += 'k';
      key.remove_prefix(kKelvinSign.size());
      continue;
    }
    lowered += lowerAscii(key.front());
    key.remove_prefix(1);
  }
  return lowered;
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return lowerAscii(x) == lowerAscii(y);
         });
}

}  // namespace

bool isSensitiveKey(std::string_view key) {
  const std::string lowered = lowerForMarkerSearch(key);
  for (std::string_view marker : kSensitiveKeyMarkers) {
    if (lowered.find(marker) != std::string::npos) return true;
  }
  return false;
}

bool isEntryNameKey(std::string_view key) {
  return equalsIgnoringAsciiCase(key, "name") ||
         equalsIgnoringAsciiCase(key, "key");
}

bool isEntryValueKey(std::string_view key) {
  return equalsIgnoringAsciiCase(key, "value");
}

}  // namespace korvalen
