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
          {"urls without a password stay",
           "A=redis://cache:6379/0\nB=http://user@host/p\n"
           "C=http://host:80/p?x=a@b\n",
           "A=redis://cache:6379/0\nB=http://user@host/p\n"
           "C=http://host:80/p?x=a@b\n"},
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
          {"list value is not masked", R"({password,["a","b"]})",
           R"({password,["a","b"]})"},
          {"tuple value is not masked", R"({password,{plain,"x"}})",
           R"({password,{plain,"x"}})"},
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
          {"atom with a hyphen does not match", "{'x-api-key', v}",
           "{'x-api-key', v}"},
          {"invalid UTF-8 in the value", "{password,<<\"\xFF\xFE\">>}",
           "{password,********}"},
          {"unbalanced text", "{password, x", "{password, x"},
          {"empty text", "", ""},
      });
}

TEST(MaskingTest, Json) {
  expectMasks(
      maskJSON,
      {
          {"not JSON", "<html><body>502 Bad Gateway</body></html>",
           "<html><body>502 Bad Gateway</body></html>"},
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
          {"empty text", "", ""},
          {"trailing garbage", "{} x", "{} x"},
          {"scalar", " 42 \n", "42"},
          {"empty object", "{}", "{}"},
      });
}

TEST(MaskingTest, JsonValueLooksAtKeysOnly) {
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
     [{auth_backends,[rabbit_auth_backend_internal]},
      {auth_mechanisms,['PLAIN','AMQPLAIN']},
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

TEST(MaskingTest, NestedJsonIsMaskedUpToTheDepthBound) {
  EXPECT_NE(maskJSON(nestedJson(300)).find("\"token\": \"********\""),
            std::string::npos);
  const std::string tooDeep = nestedJson(20000);
  EXPECT_EQ(maskJSON(tooDeep), tooDeep);
}

}  // namespace masking_test
}  // namespace korvalen
