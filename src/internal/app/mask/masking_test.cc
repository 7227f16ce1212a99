#include "mask/masking.h"

#include <gtest/gtest.h>

namespace korvalen {
namespace masking_test {

using nlohmann::json;

struct KeyCase {
  std::string key;
  bool sensitive;
};

TEST(MaskingTest, SensitiveKeys) {
  const KeyCase cases[] = {
      {"PASSWORD", true},
      {"requirepass", true},
      {"api_token", true},
      {"tls-key-file", true},
      {"monkey", true},  // by its substring "key"
      {"CLIENT_SECRET", true},
      {"Db_PaSs", true},
      // "auth" is a marker too: Redis's replication password and friends.
      {"masterauth", true},
      {"auth_token", true},
      {"Authorization", true},
      {"user", false},
      {"port", false},
      {"cluster_name", false},
      {"", false},
      {"pas", false},
      // U+212A KELVIN SIGN lowers to an ASCII "k".
      {"TO\xE2\x84\xAA"
       "EN",
       true},
      // Fullwidth letters lower to fullwidth letters, never to ASCII.
      {"\xEF\xBC\xB0\xEF\xBC\xA1\xEF\xBC\xB3\xEF\xBC\xB3", false},
      {"caf\xC3\xA9_password", true},
      {"\xFF\xFEpass", true},
  };
  for (const KeyCase& c : cases) {
    EXPECT_EQ(isSensitiveKey(c.key), c.sensitive) << c.key;
  }
}

// Keys as real deployments spell them, and what the markers make of them.
TEST(MaskingTest, RealWorldKeys) {
  const KeyCase cases[] = {
      // Secrets.
      {"KORVALEN_DB_PASSWORD", true},
      {"PGPASSWORD", true},
      {"POSTGRES_PASSWORD", true},
      {"RABBITMQ_DEFAULT_PASS", true},
      {"default_pass", true},
      {"requirepass", true},
      {"masterauth", true},
      {"NEO4J_AUTH", true},  // "neo4j/<password>"
      {"PREFECT_API_KEY", true},
      {"AWS_SECRET_ACCESS_KEY", true},
      {"GITHUB_TOKEN", true},
      {"KORVALEN_JWT_SECRET", true},
      {"client_secret", true},
      {"Authorization", true},
      {"tls-key-file-pass", true},
      {"credentials_obfuscation_fallback_secret", true},
      {"RABBITMQ_ERLANG_COOKIE", true},  // by "cookie"
      {"dn_lookup_bind", true},          // RabbitMQ LDAP {UserDN, Password}
      {"other_bind", true},
      {"private_key", true},
      // Harmless settings that stay readable.
      {"user", false},
      {"username", false},
      {"port", false},
      {"cluster_name", false},
      {"bind", false},  // Redis's listen addresses
      {"bind-source-addr", false},
      {"KORVALEN_BIND_ADDRESS", false},
      {"dn_lookup_attribute", false},
      {"PATH", false},
      {"PWD", false},
      {"HOSTNAME", false},
      {"PREFECT_API_URL", false},
      // Connection URLs: not by their key, but by their user information
      // (maskUrlCredentials), wherever they stand.
      {"DATABASE_URL", false},
      {"PREFECT_API_DATABASE_CONNECTION_URL", false},
      {"SENTRY_DSN", false},
      // A password key no marker catches: MySQL's client variable.
      {"MYSQL_PWD", false},
      // Harmless keys the markers hide anyway (the price of few markers).
      {"AWS_ACCESS_KEY_ID", true},
      {"auth_backends", true},
      {"task_key", true},
      {"SESSION_COOKIE_NAME", true},
  };
  for (const KeyCase& c : cases) {
    EXPECT_EQ(isSensitiveKey(c.key), c.sensitive) << c.key;
  }
}

struct MaskCase {
  std::string name;
  std::string input;
  std::string masked;
};

void expectMasks(std::string (*mask)(std::string_view),
                 const std::vector<MaskCase>& cases) {
  for (const MaskCase& c : cases) {
    EXPECT_EQ(mask(c.input), c.masked) << c.name;
  }
}

TEST(MaskingTest, EnvOutput) {
  expectMasks(
      maskEnvOutput,
      {
          {"value with equals sign, harmless lines, final newline",
           "DB_PASSWORD=abc=def\nPATH=/usr/bin\nno equals sign here\n",
           "DB_PASSWORD=********\nPATH=/usr/bin\nno equals sign here\n"},
          {"empty text", "", ""},
          {"only a newline", "\n", "\n"},
          {"empty value", "API_TOKEN=", "API_TOKEN=********"},
          {"key is not trimmed", " MY_SECRET =x", " MY_SECRET =********"},
          {"empty key", "=value", "=value"},
          {"carriage return belongs to the value", "KEY=v\r\nA=1\r\n",
           "KEY=********\nA=1\r\n"},
          {"sensitive word in the value only", "NOTE=password is x",
           "NOTE=password is x"},
          {"prefect settings view",
           "PREFECT_API_URL='http://task-manager:4200/api'\n"
           "PREFECT_API_KEY='pnu_abc' (from env)\n"
           "PREFECT_SERVER_DATABASE_CONNECTION_URL='postgresql://u:p@db/x'\n",
           "PREFECT_API_URL='http://task-manager:4200/api'\n"
           "PREFECT_API_KEY=********\n"
           "PREFECT_SERVER_DATABASE_CONNECTION_URL='postgresql://u:********@db/"
           "x'"
           "\n"},
          // Connection URLs carry passwords under harmless keys.
          {"url passwords under harmless keys",
           "KORVALEN_REDIS_URL=redis://:s3cr3t@cache:6379/0\n"
           "KORVALEN_AMQP_URL=amqp://korvalen:pw@mq:5672/ x://a:b@c\n",
           "KORVALEN_REDIS_URL=redis://:********@cache:6379/0\n"
           "KORVALEN_AMQP_URL=amqp://korvalen:********@mq:5672/ "
           "x://a:********@c\n"},
          {"urls without credentials stay",
           "A=redis://cache:6379/0\nB=https://registry.example/@scope/pkg\n",
           "A=redis://cache:6379/0\nB=https://registry.example/@scope/pkg\n"},
          {"passwords with slashes, at signs and plus signs",
           "KORVALEN_SMTP_URL=smtp://mailer:a/b@c+d@smtp.example:587\n"
           "B=s3://writer:x/y+z@minio:9000/bucket\n",
           "KORVALEN_SMTP_URL=smtp://mailer:********@smtp.example:587\n"
           "B=s3://writer:********@minio:9000/bucket\n"},
          {"token-only user information",
           "HOOK=https://ghp_abc123@git.example/x.git\n",
           "HOOK=https://********@git.example/x.git\n"},
          {"multi-line value under a sensitive key, to the next variable",
           "A=1\nMY_SECRET=line one\nline two\n\nline = four\nB=2\n",
           "A=1\nMY_SECRET=********\nB=2\n"},
          {"multi-line value at the end without a final newline",
           "MY_SECRET=one\ntwo", "MY_SECRET=********"},
          {"PEM key under a sensitive key, its padding line included",
           "KORVALEN_TLS_PRIVATE_KEY=-----BEGIN PRIVATE KEY-----\n"
           "MIIEvQIBADANBgkqhkiG9w0BAQEFAASC\nZm9vYmFy=\n"
           "-----END PRIVATE KEY-----\nKORVALEN_LOG_LEVEL=info\n",
           "KORVALEN_TLS_PRIVATE_KEY=********\nKORVALEN_LOG_LEVEL=info\n"},
          {"private key under a harmless key",
           "TLS_PEM=-----BEGIN RSA PRIVATE KEY-----\nMIIEow\nAbCd=\n"
           "-----END RSA PRIVATE KEY-----\nNEXT=1\n",
           "TLS_PEM=********\nNEXT=1\n"},
          {"private key left open: masked to the end, final newline kept",
           "A=1\nTLS_PEM=-----BEGIN PRIVATE KEY-----\nMIIEow\n",
           "A=1\nTLS_PEM=********\n"},
          {"a certificate is no secret",
           "TLS_CERT=-----BEGIN CERTIFICATE-----\nMIIC\n"
           "-----END CERTIFICATE-----\n",
           "TLS_CERT=-----BEGIN CERTIFICATE-----\nMIIC\n"
           "-----END CERTIFICATE-----\n"},
          {"lines that are no variable get the line mask",
           "CFG=multi\npassword: hunter2\n  \"api_key\": \"k1\"\n",
           "CFG=multi\npassword: ********\n  \"api_key\": \"********\"\n"},
          {"settings inside a harmless value",
           "KORVALEN_SETTINGS={\"token\": \"t1\", \"port\": 1}\n",
           "KORVALEN_SETTINGS={\"token\": \"********\", \"port\": 1}\n"},
      });
}

TEST(MaskingTest, ConfigPairs) {
  expectMasks(
      maskConfigPairs,
      {
          {"only the value after the sensitive key",
           "requirepass\nhunter2\nmaxmemory\n0",
           "requirepass\n********\nmaxmemory\n0"},
          {"final newline kept", "requirepass\nx\n", "requirepass\n********\n"},
          {"trailing key without value", "maxmemory\n0\nrequirepass",
           "maxmemory\n0\nrequirepass"},
          {"key trimmed", "  masterauth \t\nreplpw",
           "  masterauth \t\n********"},
          {"empty value line", "requirepass\n\nport\n6379",
           "requirepass\n********\nport\n6379"},
          {"pairs keep their alignment", "a\nrequirepass\nb\nc",
           "a\nrequirepass\nb\nc"},
          {"url credentials in a value", "replicaof\nx\nurl\nredis://:p/w@h\n",
           "replicaof\nx\nurl\nredis://:********@h\n"},
          {"a trailing key after a final newline gets no value",
           "maxmemory\n0\nrequirepass\n", "maxmemory\n0\nrequirepass\n"},
          {"text that is no pair listing gets the line mask",
           "password: hunter2\n", "password: ********\n"},
          {"a private key below a sensitive key line is hidden whole",
           "tls-key-file\n-----BEGIN PRIVATE KEY-----\nMIIEbody\n"
           "-----END PRIVATE KEY-----\nport\n6379\n",
           "tls-key-file\n********\nport\n6379\n"},
          {"empty text", "", ""},
      });
}

TEST(MaskingTest, ErlangConfig) {
  expectMasks(
      maskErlangConfig,
      {
          {"harmless tuple", R"({cluster_name,<<"rabbit@mq">>})",
           R"({cluster_name,<<"rabbit@mq">>})"},
          {"quoted atom, spaces", R"({'password', "x"})",
           "{password,********}"},
          {"list value", R"({password,["a","b"]})", "{password,********}"},
          {"tuple value", R"({password,{plain,"x"}})", "{password,********}"},
          {"nested tuple of an LDAP bind",
           R"([{dn_lookup_bind,{"cn=admin","s3cr3t"}},{port,389}])",
           "[{dn_lookup_bind,********},{port,389}]"},
          {"closing brace inside a binary",
           R"({default_pass,<<"pa}ss">>},{x,1})",
           "{default_pass,********},{x,1}"},
          {"brackets and quotes inside a string",
           R"({password,"a]b{c\"d}"},{x,1})", "{password,********},{x,1}"},
          {"map value", R"({auth_token,#{a => {b}, c => [d]}})",
           "{auth_token,********}"},
          {"character literal of a brace", "{secret,[$}, $\\}]},{x,1}",
           "{secret,********},{x,1}"},
          {"binary value", R"({default_pass,<<"guest">>})",
           "{default_pass,********}"},
          {"inner tuple of a list",
           R"({ssl_options,[{keyfile,"/x"},{verify,verify_peer}]})",
           R"({ssl_options,[{keyfile,********},{verify,verify_peer}]})"},
          {"several on a line", R"([{a,1},{secret,2},{b,3},{token,4}])",
           "[{a,1},{secret,********},{b,3},{token,********}]"},
          {"value over lines", "{password,\n    \"x\"\n}",
           "{password,********}"},
          {"dotted atom", "{'rabbit.default_pass', x}",
           "{rabbit.default_pass,********}"},
          {"quoted atom with a hyphen keeps its quotes", "{'x-api-key', v}",
           "{'x-api-key',********}"},
          {"invalid UTF-8 in the value", "{password,<<\"\xFF\xFE\">>}",
           "{password,********}"},
          {"left open: masked to the end", "{password, <<\"x\n{y,1}",
           "{password,********"},
          {"a stray bracket ends what can be known", "[{password, x]}, {y,1}]",
           "[{password,********"},
          {"uri with credentials in a string",
           R"({uri,"amqp://korvalen:p/w@d@mq:5672/%2f"})",
           R"({uri,"amqp://korvalen:********@mq:5672/%2f"})"},
          {"uri in a binary of a list",
           R"({upstreams,[<<"amqps://u:x@y@up:5671">>]})",
           R"({upstreams,[<<"amqps://u:********@up:5671">>]})"},
          {"status report lines",
           "Status of node rabbit@mq ...\nCookie hash: abc==\n"
           "Interface: [::], port: 5672\n",
           "Status of node rabbit@mq ...\nCookie hash: ********\n"
           "Interface: [::], port: 5672\n"},
          {"empty text", "", ""},
      });
}

TEST(MaskingTest, Json) {
  expectMasks(
      maskJSON,
      {
          {"not JSON", "<html><body>502 Bad Gateway</body></html>",
           "<html><body>502 Bad Gateway</body></html>"},
          {"not JSON: masked line by line",
           "Traceback (most recent call last):\npassword = 'hunter2'\n"
           "ConnectionError: amqp://u:p/w@mq:5672\n",
           "Traceback (most recent call last):\npassword = ********\n"
           "ConnectionError: amqp://u:********@mq:5672\n"},
          {"a truncated document is still masked",
           "{\n    \"db\": {\n        \"password\": \"abc\",\n"
           "        \"secret\": {\n            \"x\": \"deep\"\n"
           "        },\n        \"user\": \"korvalen\",\n        \"pass",
           "{\n    \"db\": {\n        \"password\": \"********\",\n"
           "        \"secret\": \"********\"\n"
           "        },\n        \"user\": \"korvalen\",\n        \"pass"},
          {"a compact truncated document",
           R"({"db":{"password":"a,b\"c","port":5432,"api_key":7,"x":[)",
           R"({"db":{"password":"********","port":5432,"api_key":********,"x":[)"},
          {"a warning line before the document",
           "Warning: deprecated\n{\"token\": \"t\"}",
           "Warning: deprecated\n{\"token\": \"********\"}"},
          {"members sorted, sensitive list value replaced",
           R"({"b": 1, "a": {"api_key": [1, 2]}})",
           "{\n    \"a\": {\n        \"api_key\": \"********\"\n    },\n"
           "    \"b\": 1\n}"},
          {"objects inside lists", R"([{"password": "x", "name": "n"}, 3])",
           "[\n    {\n        \"name\": \"n\",\n"
           "        \"password\": \"********\"\n    },\n    3\n]"},
          {"object value of a sensitive key", R"({"secret": {"a": 1}})",
           "{\n    \"secret\": \"********\"\n}"},
          {"integers stay exact",
           R"({"id": 12345678901234567890, "n": -9007199254740993})",
           "{\n    \"id\": 12345678901234567890,\n"
           "    \"n\": -9007199254740993\n}"},
          {"floats in shortest form", R"({"f": 0.1, "g": 1.5e300, "h": 2.50})",
           "{\n    \"f\": 0.1,\n    \"g\": 1.5e+300,\n    \"h\": 2.5\n}"},
          {"html characters escaped", R"({"msg": "<b>&amp;</b>"})",
           "{\n    \"msg\": \"\\u003cb\\u003e\\u0026amp;\\u003c/b\\u003e\"\n}"},
          {"invalid UTF-8 repaired and still masked",
           "{\"token\": \"\xFF\", \"x\": \"a\xFF\"}",
           "{\n    \"token\": \"********\",\n    \"x\": \"a\xEF\xBF\xBD\"\n}"},
          {"name/value list of variables",
           R"({"env": [{"name": "DB_PASSWORD", "value": "x"},)"
           R"( {"name": "LOG_LEVEL", "value": "info"},)"
           R"( {"Name": "API_TOKEN", "Value": {"a": 1}},)"
           R"( {"key": "jwt_secret", "value": "y"},)"
           R"( {"name": "TLS_KEY", "valueFrom": {"secretKeyRef": {"name": "t"}}}]})",
           "{\n    \"env\": [\n"
           "        {\n            \"name\": \"DB_PASSWORD\",\n"
           "            \"value\": \"********\"\n        },\n"
           "        {\n            \"name\": \"LOG_LEVEL\",\n"
           "            \"value\": \"info\"\n        },\n"
           "        {\n            \"Name\": \"API_TOKEN\",\n"
           "            \"Value\": \"********\"\n        },\n"
           "        {\n            \"key\": \"********\",\n"
           "            \"value\": \"********\"\n        },\n"
           "        {\n            \"name\": \"TLS_KEY\",\n"
           "            \"valueFrom\": {\n"
           "                \"secretKeyRef\": \"********\"\n"
           "            }\n        }\n    ]\n}"},
          {"url credentials in text values",
           R"({"url": "smtp://mailer:a/b@c@smtp:587", "hook": "https://tok@h/x",)"
           R"( "note": "see 'postgres://u:p@db/x' and http://h/@x"})",
           "{\n    \"hook\": \"https://********@h/x\",\n"
           "    \"note\": \"see 'postgres://u:********@db/x' and "
           "http://h/@x\",\n"
           "    \"url\": \"smtp://mailer:********@smtp:587\"\n}"},
          {"private key in a text value",
           R"({"pem": "-----BEGIN EC PRIVATE KEY-----\nMHc=\n-----END EC PRIVATE KEY-----\n"})",
           "{\n    \"pem\": \"********\\n\"\n}"},
          {"empty text", "", ""},
          {"trailing garbage", "{} x", "{} x"},
          {"scalar", " 42 \n", "42"},
          {"empty object", "{}", "{}"},
      });
}

TEST(MaskingTest, JsonValueLooksAtKeysAndNamesNotAtWords) {
  json value = {{"password", 1},
                {"note", "my password is hunter2"},
                {"nested", {{"list", {{{"token", nullptr}}, "token"}}}}};
  json expected = {{"password", "********"},
                   {"note", "my password is hunter2"},
                   {"nested", {{"list", {{{"token", "********"}}, "token"}}}}};
  EXPECT_EQ(maskJSONValue(value), expected);
  EXPECT_EQ(maskJSONValue(json("password")), json("password"));
}

// What `rabbitmqctl environment` prints: nested lists of tuples.
constexpr std::string_view kRabbitEnvironment =
    R"(Application environment of node rabbit@message-queue ...
[{amqp_client,[{prefer_ipv6,false},{ssl_options,[]}]},
 {aten,[{detection_threshold,0.99},{heartbeat_interval,100}]},
 {rabbit,
     [{auth_backends,[rabbit_auth_backend_internal]},
      {auth_mechanisms,['PLAIN','AMQPLAIN']},
      {cluster_name,<<"rabbit@message-queue">>},
      {default_pass,<<"guest">>},
      {default_permissions,[<<".*">>,<<".*">>,<<".*">>]},
      {default_user,<<"guest">>},
      {default_vhost,<<"/">>},
      {loopback_users,[]},
      {ssl_options,[{cacertfile,"/etc/rabbitmq/ca.pem"},
                    {certfile,"/etc/rabbitmq/cert.pem"},
                    {keyfile,"/etc/rabbitmq/key.pem"},
                    {password,"s3cr3t"}]},
      {tcp_listeners,[5672]},
      {'password', "x"},
      {vm_memory_high_watermark,0.4}]},
 {rabbitmq_management,[{listener,[{port,15672},{ssl,false}]}]},
 {ra,[{data_dir,"/var/lib/rabbitmq/mnesia/rabbit@message-queue/quorum"}]}]
)";

constexpr std::string_view kRabbitEnvironmentMasked =
    R"(Application environment of node rabbit@message-queue ...
[{amqp_client,[{prefer_ipv6,false},{ssl_options,[]}]},
 {aten,[{detection_threshold,0.99},{heartbeat_interval,100}]},
 {rabbit,
     [{auth_backends,********},
      {auth_mechanisms,********},
      {cluster_name,<<"rabbit@message-queue">>},
      {default_pass,********},
      {default_permissions,[<<".*">>,<<".*">>,<<".*">>]},
      {default_user,<<"guest">>},
      {default_vhost,<<"/">>},
      {loopback_users,[]},
      {ssl_options,[{cacertfile,"/etc/rabbitmq/ca.pem"},
                    {certfile,"/etc/rabbitmq/cert.pem"},
                    {keyfile,********},
                    {password,********}]},
      {tcp_listeners,[5672]},
      {password,********},
      {vm_memory_high_watermark,0.4}]},
 {rabbitmq_management,[{listener,[{port,15672},{ssl,false}]}]},
 {ra,[{data_dir,"/var/lib/rabbitmq/mnesia/rabbit@message-queue/quorum"}]}]
)";

TEST(MaskingTest, RabbitmqEnvironmentDump) {
  const std::string masked = maskErlangConfig(kRabbitEnvironment);
  EXPECT_EQ(masked, kRabbitEnvironmentMasked);
  EXPECT_EQ(masked.find("s3cr3t"), std::string::npos);
  EXPECT_EQ(masked.find("key.pem"), std::string::npos);
}

// What `redis-cli config get *` prints when not on a terminal.
constexpr std::string_view kRedisConfig =
    "dbfilename\ndump.rdb\n"
    "requirepass\nhunter2\n"
    "masterauth\nreplica-secret\n"
    "masteruser\n\n"
    "maxmemory\n0\n"
    "tls-key-file\n/etc/redis/tls/redis.key\n"
    "tls-key-file-pass\nkfpw\n"
    "appendonly\nno\n"
    "port\n6379\n";

constexpr std::string_view kRedisConfigMasked =
    "dbfilename\ndump.rdb\n"
    "requirepass\n********\n"
    "masterauth\n********\n"
    "masteruser\n\n"
    "maxmemory\n0\n"
    "tls-key-file\n********\n"
    "tls-key-file-pass\n********\n"
    "appendonly\nno\n"
    "port\n6379\n";

TEST(MaskingTest, RedisConfigListing) {
  EXPECT_EQ(maskConfigPairs(kRedisConfig), kRedisConfigMasked);
}

std::string nestedJson(int depth) {
  return std::string(depth, '[') + R"({"token": 1})" + std::string(depth, ']');
}

TEST(MaskingTest, NestedJsonIsParsedUpToTheDepthBoundAndMaskedBeyond) {
  EXPECT_NE(maskJSON(nestedJson(300)).find("\"token\": \"********\""),
            std::string::npos);
  const std::string tooDeep = nestedJson(20000);
  std::string expected = tooDeep;
  expected.replace(expected.find("1}"), 1, "********");
  EXPECT_EQ(maskJSON(tooDeep), expected);
}

TEST(MaskingTest, Lines) {
  expectMasks(
      maskLines,
      {
          {"harmless text stays", "error: exit status 1\nno = here",
           "error: exit status 1\nno = here"},
          {"assignments at the start of a line",
           "DB_PASSWORD=a b c\nexport API_TOKEN = 'x'\n"
           "spring.datasource.password=y\nport=1\n",
           "DB_PASSWORD=********\nexport API_TOKEN = ********\n"
           "spring.datasource.password=********\nport=1\n"},
          {"key: value lines",
           "Authorization: Bearer abc\n- client_secret: s\n"
           "Cookie hash: h\nHost: example\nKeyError: 'x'\n",
           "Authorization: ********\n- client_secret: ********\n"
           "Cookie hash: ********\nHost: example\nKeyError: ********\n"},
          {"a colon inside a word is no key", "password:x\nsee http://a:b",
           "password:x\nsee http://a:b"},
          {"a sentence before a colon is no key",
           "Could not authenticate user admin: bad password\n"
           "Error: invalid api key: k",
           "Could not authenticate user admin: bad password\n"
           "Error: invalid api key: k"},
          {"quoted members anywhere",
           R"(got {'password': 'p', 'user': 'u'} and "token" : 7, done)",
           R"(got {'password': '********', 'user': 'u'} and "token" : ********, done)"},
          {"an apostrophe before a member",
           R"(it's down, "password": "x", won't retry)",
           R"(it's down, "password": "********", won't retry)"},
          {"a value that reads like a key is stepped over",
           R"("note": "token: x", "a": "b")",
           R"("note": "token: x", "a": "b")"},
          {"an object value on the line",
           R"("secret": {"a": [1, "}"]}, "b": 2)",
           R"("secret": "********", "b": 2)"},
          {"a YAML block under a sensitive key",
           "tls:\n  private_key: |\n    line1\n    line2\n  cert: c\nnext: 1",
           "tls:\n  private_key: ********\n  cert: c\nnext: 1"},
          {"an empty sensitive value hides the deeper lines",
           "auth:\n  user: u\n  password: p\nport: 1",
           "auth: ********\nport: 1"},
          {"a blank line ends the hidden block",
           "password:\n\n  indented: stays",
           "password: ********\n\n  indented: stays"},
          {"name/value entries on one line",
           R"([{"name": "DB_PASSWORD", "value": "x"}, {"Name": "LOG", "Value": "info"}, {"key": "API_TOKEN", "value": 7}])",
           R"([{"name": "DB_PASSWORD", "value": "********"}, {"Name": "LOG", "Value": "info"}, {"key": "********", "value": ********}])"},
          {"name/value entries over lines",
           "      {\n        \"name\": \"KORVALEN_JWT_SECRET\",\n"
           "        \"value\": \"j\"\n      },\n"
           "      {\n        \"name\": \"KORVALEN_LOG_LEVEL\",\n"
           "        \"value\": \"info\"",
           "      {\n        \"name\": \"KORVALEN_JWT_SECRET\",\n"
           "        \"value\": \"********\"\n      },\n"
           "      {\n        \"name\": \"KORVALEN_LOG_LEVEL\",\n"
           "        \"value\": \"info\""},
          {"name/value entries in YAML",
           "env:\n- name: DB_PASSWORD\n  value: p\n- name: TLS_KEY\n"
           "  valueFrom:\n    secretKeyRef: {name: t}\n- name: LOG_LEVEL\n"
           "  value: info\n",
           "env:\n- name: DB_PASSWORD\n  value: ********\n- name: TLS_KEY\n"
           "  valueFrom:\n    secretKeyRef: ********\n- name: LOG_LEVEL\n"
           "  value: info\n"},
          {"url credentials", "connect amqp://u:p/w@x@mq failed\n",
           "connect amqp://u:********@mq failed\n"},
          {"private keys",
           "key follows\n-----BEGIN OPENSSH PRIVATE KEY-----\nb3Bl\n"
           "-----END OPENSSH PRIVATE KEY-----\ndone",
           "key follows\n********\ndone"},
          {"invalid UTF-8", "PASSWORD=\xFF\xFE\n", "PASSWORD=********\n"},
          {"empty text", "", ""},
      });
}

}  // namespace masking_test
}  // namespace korvalen
