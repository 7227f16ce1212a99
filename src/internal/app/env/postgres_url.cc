#include "env/postgres_url.h"

#include <libpq-fe.h>
#include <re2/re2.h>

#include <cstring>
#include <memory>

namespace korvalen {
namespace {

const RE2& driverSchemePattern() {
  static const RE2 pattern("postgres(.*)://(.*)");
  return pattern;
}

std::string plainScheme(std::string url) {
  RE2::GlobalReplace(&url, driverSchemePattern(), "postgres://\\2");
  return url;
}

struct OptionsFree {
  void operator()(PQconninfoOption* options) const { PQconninfoFree(options); }
};
using ParsedOptions = std::unique_ptr<PQconninfoOption, OptionsFree>;

std::string valueOf(const PQconninfoOption* options, const char* keyword) {
  // The option array ends at the entry whose keyword is null.
  for (const PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    if (std::strcmp(o->keyword, keyword) == 0 && o->val != nullptr) {
      return o->val;
    }
  }
  // An unknown keyword and a keyword with no value both give the empty string.
  return "";
}

}  // namespace

Expected<PostgresConnectionParts> parsePostgresURL(const std::string& url) {
  char* parserMessage = nullptr;
  ParsedOptions options(
      PQconninfoParse(plainScheme(url).c_str(), &parserMessage));
  if (!options) {
    // libpq's message quotes the offending piece of the input, which may be
    // the password; it is dropped unread.
    PQfreemem(parserMessage);
    return makeError("not a valid PostgreSQL connection URL");
  }
  return PostgresConnectionParts{valueOf(options.get(), "dbname"),
                                 valueOf(options.get(), "user"),
                                 valueOf(options.get(), "password")};
}

}  // namespace korvalen
