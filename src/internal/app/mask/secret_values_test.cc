#include "mask/secret_values.h"

#include <gtest/gtest.h>

#include <string>

namespace korvalen {
namespace secret_values_test {

struct ValueCase {
  std::string name;
  std::string input;
  std::string masked;
};

TEST(UrlCredentialsTest, MasksTheUserInformationOfEveryUrl) {
  const ValueCase cases[] = {
      {"user and password", "postgresql+asyncpg://prefect:pw@db:5432/prefect",
       "postgresql+asyncpg://prefect:********@db:5432/prefect"},
      {"empty user", "redis://:pw@cache:6379/0",
       "redis://:********@cache:6379/0"},
      {"slash in the password", "s3://writer:a/b/c@minio:9000/bucket",
       "s3://writer:********@minio:9000/bucket"},
      {"at signs in the password: the last one ends it",
       "smtp://mailer:p@ss@w@rd@smtp.example:587",
       "smtp://mailer:********@smtp.example:587"},
      {"plus, colon and percent signs", "amqp://u:a+b:c%40d@mq/%2f",
       "amqp://u:********@mq/%2f"},
      {"token-only user information", "https://ghp_abc123@github.com/o/r.git",
       "https://********@github.com/o/r.git"},
      {"sentry-style key", "https://0123abcd@o1.ingest.example/42",
       "https://********@o1.ingest.example/42"},
      {"several urls", "a=redis://:x@h1 b=amqp://u:y@h2",
       "a=redis://:********@h1 b=amqp://u:********@h2"},
      {"two urls joined by a comma: both hidden",
       "redis://:p1@h1,redis://:p2@h2", "redis://:********@h2"},
      {"single-quoted url ends at its quote",
       "URL='postgresql://u:p@db/x' (from env) mail me@x",
       "URL='postgresql://u:********@db/x' (from env) mail me@x"},
      {"double-quoted url in a JSON text", R"({"a":"http://u:p@h","b":"c@d"})",
       R"({"a":"http://u:********@h","b":"c@d"})"},
      {"url in an Erlang binary", R"(<<"amqp://u:p/w@h">>)",
       R"(<<"amqp://u:********@h">>)"},
      {"unquoted url with a quote in its password", "X=amqp://u:pa'ss@h",
       "X=amqp://u:********@h"},
      {"no user information", "http://host:8000/api?x=1",
       "http://host:8000/api?x=1"},
      {"an at sign in the path is no user information",
       "https://registry.example/@scope/pkg",
       "https://registry.example/@scope/pkg"},
      {"a query holding an at sign after a port reads as a password",
       "http://host:80/p?x=a@b", "http://host:********@b"},
      {"empty password stays", "ftp://anonymous:@ftp.example/",
       "ftp://anonymous:@ftp.example/"},
      {"empty user information stays", "http://@host/", "http://@host/"},
      {"no scheme", "://u:p@h and user@example.com",
       "://u:p@h and user@example.com"},
      {"a scheme that does not start with a letter", "1+2://u:p@h",
       "1+2://u:********@h"},
      {"url at the end of a line", "connect to amqp://u:p@mq\nnext@line",
       "connect to amqp://u:********@mq\nnext@line"},
      {"empty text", "", ""},
  };
  for (const ValueCase& c : cases) {
    EXPECT_EQ(maskUrlCredentials(c.input), c.masked) << c.name;
  }
}

TEST(PrivateKeyBlocksTest, MasksEveryPrivateKeyFromBeginToEnd) {
  const ValueCase cases[] = {
      {"PKCS#8 key",
       "a\n-----BEGIN PRIVATE KEY-----\nMIIE\nAB==\n-----END PRIVATE "
       "KEY-----\nb",
       "a\n********\nb"},
      {"labelled keys",
       "-----BEGIN RSA PRIVATE KEY-----\nx\n-----END RSA PRIVATE KEY-----,"
       "-----BEGIN PGP PRIVATE KEY BLOCK-----\ny\n-----END PGP PRIVATE KEY "
       "BLOCK-----",
       "********,********"},
      {"escaped newlines on one line",
       R"(key="-----BEGIN EC PRIVATE KEY-----\nMHc\n-----END EC PRIVATE KEY-----\n")",
       R"(key="********\n")"},
      {"no END line: to the end",
       "x -----BEGIN ENCRYPTED PRIVATE KEY-----\nMIIF\nrest", "x ********"},
      {"certificate stays",
       "-----BEGIN CERTIFICATE-----\nMIIC\n-----END CERTIFICATE-----",
       "-----BEGIN CERTIFICATE-----\nMIIC\n-----END CERTIFICATE-----"},
      {"certificate before a key",
       "-----BEGIN CERTIFICATE-----\nC\n-----END CERTIFICATE-----\n"
       "-----BEGIN PRIVATE KEY-----\nK\n-----END PRIVATE KEY-----\n",
       "-----BEGIN CERTIFICATE-----\nC\n-----END CERTIFICATE-----\n"
       "********\n"},
      {"a BEGIN without its dashes", "-----BEGIN PRIVATE KEY",
       "-----BEGIN PRIVATE KEY"},
      {"empty text", "", ""},
  };
  for (const ValueCase& c : cases) {
    EXPECT_EQ(maskPrivateKeyBlocks(c.input), c.masked) << c.name;
  }
}

TEST(SecretValuesTest, MasksBoth) {
  EXPECT_EQ(maskSecretValues("u=amqp://a:b@c\n-----BEGIN PRIVATE "
                             "KEY-----\nK\n-----END PRIVATE KEY-----"),
            "u=amqp://a:********@c\n********");
}

}  // namespace secret_values_test
}  // namespace korvalen
