#include "mask/text_redaction.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/io.h"

namespace korvalen {
namespace text_redaction_test {

struct LineCase {
  std::string name;
  std::string input;
  std::string redacted;
  // The rule expected to count (each masked value once); ignored when the
  // line is expected to stay.
  RedactionRule rule = RedactionRule::UrlCredentials;
  std::uint64_t count = 0;
};

const std::string kJwt =
    "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9."
    "eyJzdWIiOiIxMjM0NTY3ODkwIiwibmFtZSI6IkpvaG4gRG9lIn0."
    "SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV_adQssw5c";

TEST(TextRedactionTest, MasksTheSecretsOfRealLogLines) {
  const LineCase cases[] = {
      // URL credentials and connection strings: the existing value rule.
      {"https url with credentials",
       "2025-03-14T09:30:05Z INFO fetching "
       "https://deploy:gh-pat-0123@git.example/r.git",
       "2025-03-14T09:30:05Z INFO fetching "
       "https://deploy:********@git.example/r.git",
       RedactionRule::UrlCredentials, 1},
      {"postgres connection with driver",
       "sqlalchemy.engine connect "
       "postgresql+asyncpg://prefect:s3cr3t@task-manager-db:5432/prefect",
       "sqlalchemy.engine connect "
       "postgresql+asyncpg://prefect:********@task-manager-db:5432/prefect",
       RedactionRule::ConnectionString, 1},
      {"amqp connection in a python repr",
       "pika.connection "
       "Parameters(url='amqp://korvalen:mq-pass@message-queue:5672/%2F')",
       "pika.connection "
       "Parameters(url='amqp://korvalen:********@message-queue:5672/%2F')",
       RedactionRule::ConnectionString, 1},
      {"redis url with only a password",
       "Connecting to redis://:cache-pw@cache:6379/0",
       "Connecting to redis://:********@cache:6379/0",
       RedactionRule::ConnectionString, 1},
      {"neo4j+s and bolt urls",
       "drivers bolt://neo4j:graph-pw@database:7687 "
       "neo4j+s://neo4j:graph-pw@db:7687",
       "drivers bolt://neo4j:********@database:7687 "
       "neo4j+s://neo4j:********@db:7687",
       RedactionRule::ConnectionString, 2},
      // Authorization headers.
      {"bearer header",
       "DEBUG request headers: Authorization: Bearer abc.def-ghi_123",
       "DEBUG request headers: Authorization: Bearer ********",
       RedactionRule::Authorization, 1},
      {"basic header in a python dict",
       "sent {'Accept': '*/*', 'authorization': 'Basic dXNlcjpwYXNz'}",
       "sent {'Accept': '*/*', 'authorization': 'Basic ********'}",
       RedactionRule::Authorization, 1},
      {"escaped header inside a JSON log",
       R"({"msg":"call","headers":"{\"Authorization\":\"Token t0ken-value\"}"})",
       R"({"msg":"call","headers":"{\"Authorization\":\"Token ********\"}"})",
       RedactionRule::Authorization, 1},
      {"a bearer JWT counts as the header's", "Authorization: Bearer " + kJwt,
       "Authorization: Bearer ********", RedactionRule::Authorization, 1},
      // JSON Web Tokens.
      {"token in a sentence", "issued token " + kJwt + " for user 7",
       "issued token ******** for user 7", RedactionRule::JsonWebToken, 1},
      {"token in a JSON member", R"({"id_token":")" + kJwt + R"("})",
       R"({"id_token":"********"})", RedactionRule::JsonWebToken, 1},
      // key=value, query strings and JSON members.
      {"query string parameters",
       "GET /oauth/cb?code=1&access_token=at-123&state=xyz HTTP/1.1",
       "GET /oauth/cb?code=1&access_token=********&state=xyz HTTP/1.1",
       RedactionRule::SecretParameter, 1},
      {"key=value text", "login user=admin password=hunter2 ok",
       "login user=admin password=******** ok", RedactionRule::SecretParameter,
       1},
      {"quoted value with a space", R"(settings db_password="a b c" port=5)",
       R"(settings db_password="********" port=5)",
       RedactionRule::SecretParameter, 1},
      {"JSON members", R"({"client_secret": "cs-1", "api_key": 12345})",
       R"({"client_secret": "********", "api_key": "********"})",
       RedactionRule::SecretParameter, 2},
      {"libpq key=value connection string",
       "host=task-manager-db user=prefect password=pg-pass dbname=prefect",
       "host=task-manager-db user=prefect password=******** dbname=prefect",
       RedactionRule::SecretParameter, 1},
      {"semicolon separated connection string",
       "Server=db;User Id=sa;Password=Pa55;Database=x",
       "Server=db;User Id=sa;Password=********;Database=x",
       RedactionRule::SecretParameter, 1},
      {"escaped quotes inside a JSON string",
       R"({"msg":"env SECRET_KEY=\"k-9\" loaded"})",
       R"({"msg":"env SECRET_KEY=\"********\" loaded"})",
       RedactionRule::SecretParameter, 1},
      {"presigned url signature",
       "upload "
       "https://s3.example/b/k?X-Amz-Signature=abcdef0123&X-Amz-Expires=60",
       "upload "
       "https://s3.example/b/k?X-Amz-Signature=********&X-Amz-Expires=60",
       RedactionRule::SecretParameter, 1},
      {"key names ending in key, cookies and auth",
       "cfg telemetry_key=tk-1 RABBITMQ_ERLANG_COOKIE=ck NEO4J_AUTH=neo4j/pw",
       "cfg telemetry_key=******** RABBITMQ_ERLANG_COOKIE=******** "
       "NEO4J_AUTH=********",
       RedactionRule::SecretParameter, 3},
      {"an authorization setting keeps its scheme word",
       R"({"authorization": "Bearer abc"} authorization=Basic dXNlcg==)",
       R"({"authorization": "Bearer ********"} authorization=Basic ********)",
       RedactionRule::Authorization, 2},
      // AWS keys.
      {"access key id with its secret",
       "using AKIAIOSFODNN7EXAMPLE wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY",
       "using ******** ********", RedactionRule::AwsAccessKeyId, 1},
  };
  for (const LineCase& c : cases) {
    RedactionCounts counts;
    EXPECT_EQ(redactText(c.input + "\n", &counts), c.redacted + "\n") << c.name;
    EXPECT_EQ(counts[c.rule], c.count) << c.name;
  }
}

TEST(TextRedactionTest, LeavesWhatIsNoSecret) {
  const std::vector<std::string> lines = {
      "GET http://korvalen-server:8000/api/health 200",
      "mail sent to ops@example.com via smtp://relay.example:25",
      "token refreshed; 3 tokens left, max_tokens == 5",
      "Authorization: required for /admin",
      "PWD=/home/korvalen OLDPWD=/",
      "redis keyspace=db0 keys=5 expires=0",
      // Two "ey" parts, but the first decodes to no token header.
      "trace eyJzZXJ2aWNlIjoiYXBpIn0.eyJfoo.bar kept",
      "word eyJhbGciOiJIUzI1NiJ9 with no dots",
      "commit 3f786850e387550fdab836ed7e6dc881de23001b AKIA",
      R"({"token": null, "password": "", "secret": true})",
      "-----BEGIN CERTIFICATE-----",
      "password=******** already masked, and a url u:********@h://",
      "redis://:********@cache:6379 masked before",
      "",
  };
  for (const std::string& line : lines) {
    RedactionCounts counts;
    EXPECT_EQ(redactText(line + "\n", &counts), line + "\n");
    EXPECT_EQ(counts.total(), 0u) << line;
  }
}

TEST(TextRedactionTest, AnAwsSecretNeedsAnAccessKeyIdOnItsLine) {
  const std::string secret = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
  EXPECT_EQ(redactText("blob " + secret + "\n"), "blob " + secret + "\n");
  RedactionCounts counts;
  EXPECT_EQ(redactText("key=AKIAIOSFODNN7EXAMPLE;s=" + secret + "\n", &counts),
            "key=********;s=********\n");
  EXPECT_EQ(counts[RedactionRule::AwsAccessKeyId], 1u);
  EXPECT_EQ(counts[RedactionRule::AwsSecretAccessKey], 1u);
}

TEST(TextRedactionTest, HidesAPrivateKeyAcrossLinesAndKeepsTheLinesAround) {
  const std::string text =
      "before\n"
      "2025 key loaded: -----BEGIN RSA PRIVATE KEY-----\n"
      "MIIEowIBAAKCAQEAsecretbody\n"
      "more+body/==\n"
      "-----END RSA PRIVATE KEY----- (rsa) password=x\n"
      "after\n";
  RedactionCounts counts;
  EXPECT_EQ(redactText(text, &counts),
            "before\n"
            "2025 key loaded: ******** (rsa) password=********\n"
            "after\n");
  EXPECT_EQ(counts[RedactionRule::PrivateKey], 1u);
  EXPECT_EQ(counts[RedactionRule::SecretParameter], 1u);
}

TEST(TextRedactionTest, AKeyWithoutEndIsHiddenToTheEnd) {
  RedactionCounts counts;
  EXPECT_EQ(redactText("a\n-----BEGIN PRIVATE KEY-----\nbody\nbody\n", &counts),
            "a\n********\n");
  EXPECT_EQ(counts[RedactionRule::PrivateKey], 1u);
}

// Whatever the pieces a stream comes in, the result is the same as for the
// whole text at once.
TEST(TextRedactionTest, PiecesOfAnySizeGiveTheSameResult) {
  std::string text;
  for (int i = 0; i < 3000; ++i) {
    text += "2025-03-14 INFO line " + std::to_string(i) + " of ordinary text\n";
    if (i % 700 == 0) text += "conn redis://:pw" + std::to_string(i) + "@c:1\n";
    if (i == 1500) {
      text += "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n";
    }
  }
  text += "last line without newline token=abc";
  RedactionCounts whole;
  const std::string expected = redactText(text, &whole);
  EXPECT_EQ(expected.find("pw7"), std::string::npos);
  EXPECT_EQ(expected.find("AAAA"), std::string::npos);
  EXPECT_EQ(expected.find("abc"), std::string::npos);
  for (std::size_t step : {1u, 7u, 4096u, 70000u}) {
    std::string out;
    TextRedactor redactor([&out](std::string_view piece) {
      out.append(piece);
      return Error();
    });
    for (std::size_t at = 0; at < text.size(); at += step) {
      ASSERT_TRUE(redactor.write(std::string_view(text).substr(at, step)).ok());
    }
    ASSERT_TRUE(redactor.finish().ok());
    EXPECT_EQ(out, expected) << "pieces of " << step;
    EXPECT_EQ(redactor.counts().byRule, whole.byRule) << "pieces of " << step;
  }
}

// A line longer than the limit is redacted in pieces cut at separators, so
// a secret near a cut is still seen whole; nothing is lost or added.
TEST(TextRedactionTest, AVeryLongLineIsRedactedInPieces) {
  std::string line;
  while (line.size() < 3 * kMaxRedactedLineBytes) {
    line += "field=value password=pw-" + std::to_string(line.size()) + " ";
  }
  const std::string redacted = redactText(line);
  EXPECT_EQ(redacted.find("pw-"), std::string::npos);
  EXPECT_EQ(redacted.find('\n'), std::string::npos);
  EXPECT_NE(redacted.find("field=value password=******** field"),
            std::string::npos);
}

TEST(TextRedactionTest, AKeyBlockTooLongToHoldIsHiddenToItsEnd) {
  std::string text = "head -----BEGIN PRIVATE KEY-----\n";
  const std::string body(1000, 'K');
  while (text.size() < 2 * kMaxKeyBlockBytes) text += body + "\n";
  text += "-----END PRIVATE KEY----- tail\nnext\n";
  RedactionCounts counts;
  EXPECT_EQ(redactText(text, &counts), "head ******** tail\nnext\n");
  EXPECT_EQ(counts[RedactionRule::PrivateKey], 1u);
}

class FailingSinkReader : public Reader {
 public:
  Expected<std::size_t> read(char* buffer, std::size_t size) override {
    if (sent_) return std::size_t{0};
    sent_ = true;
    const std::string_view text = "password=x\n";
    const std::size_t n = std::min(size, text.size());
    text.copy(buffer, n);
    return n;
  }

 private:
  bool sent_ = false;
};

TEST(TextRedactionTest, ASinkFailureEndsTheStream) {
  FailingSinkReader reader;
  Expected<RedactionCounts> result = redactStream(
      reader, [](std::string_view) { return Error::make("disk full"); });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "disk full");
}

}  // namespace text_redaction_test
}  // namespace korvalen
