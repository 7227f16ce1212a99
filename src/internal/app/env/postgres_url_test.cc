/*
 * Checks that driver-qualified and plain schemes parse alike, that percent-encoded parts come back
 * decoded, and that absent parts are empty. Also checks that every rejected URL gets the same
 * fixed message, with the password kept out of it.
 */
#include "env/postgres_url.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace korvalen {
namespace postgres_url_test {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(ParsePostgresURL, DriverSchemesAndPercentEncoding) {
  struct Case {
    const char* url;
    const char* database;
    const char* user;
    const char* password;
  };
  // In the second case "u%40x" decodes to "u@x", "p%2Fw%3A" to "p/w:" and "db%20name" to "db
  // name". The last case names only a host, so all three fields are empty.
  const Case cases[] = {
      {"postgresql+asyncpg://prefect:pw@task-manager-db:5432/prefect",
       "prefect", "prefect", "pw"},
      {"postgres://u%40x:p%2Fw%3A@h/db%20name", "db name", "u@x", "p/w:"},
      {"postgresql://u@h:5432/flows", "flows", "u", ""},
      {"postgresql+psycopg2://h/flows", "flows", "", ""},
      {"postgresql://h", "", "", ""},
  };
  for (const Case& c : cases) {
    Expected<PostgresConnectionParts> parts = parsePostgresURL(c.url);
    ASSERT_TRUE(parts.ok()) << c.url << ": " << parts.error().message();
    EXPECT_EQ(parts->database, c.database) << c.url;
    EXPECT_EQ(parts->user, c.user) << c.url;
    EXPECT_EQ(parts->password, c.password) << c.url;
  }
}

TEST(ParsePostgresURL, FailuresNeverQuoteTheURL) {
  // The password appears in an option name, beside a bad percent escape and beside an unclosed
  // bracket. This checks that no part of the offending input leaks into the message.
  for (const char* url :
       {"postgresql://u:hunter2@h/db?hunter2=1",
        "postgresql://u:hunter2%zz@h/db", "postgresql://u:hunter2@[h/db"}) {
    Expected<PostgresConnectionParts> parts = parsePostgresURL(url);
    ASSERT_FALSE(parts.ok()) << url;
    EXPECT_EQ(parts.error().message(), "not a valid PostgreSQL connection URL");
    EXPECT_THAT(parts.error().message(), Not(HasSubstr("hunter2")));
  }
}

}  // namespace postgres_url_test
}  // namespace korvalen
