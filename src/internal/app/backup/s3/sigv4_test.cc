#include "backup/s3/sigv4.h"

#include <gtest/gtest.h>

namespace korvalen::s3 {
namespace sigv4_test {

const AwsCredentials kExampleCredentials{
    "AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", ""};
constexpr const char* kEmptyHash =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

struct Case {
  const char* name;
  CanonicalRequest request;
  const char* authorization;
};

// The worked examples of Amazon's S3 Signature Version 4 documentation.
TEST(SigV4, MatchesAwsPublishedExamples) {
  const Case cases[] = {
      {"GetObjectWithRange",
       {"GET",
        "/test.txt",
        {},
        {{"host", "examplebucket.s3.amazonaws.com"},
         {"range", "bytes=0-9"},
         {"x-amz-content-sha256", kEmptyHash},
         {"x-amz-date", "20130524T000000Z"}},
        kEmptyHash},
       "AWS4-HMAC-SHA256 "
       "Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
       "SignedHeaders=host;range;x-amz-content-sha256;x-amz-date, "
       "Signature="
       "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"},
      {"PutObjectWithEncodedKey",
       {"PUT",
        encodeUriPath("test$file.text"),
        {},
        {{"host", "examplebucket.s3.amazonaws.com"},
         {"date", "Fri, 24 May 2013 00:00:00 GMT"},
         {"x-amz-storage-class", "REDUCED_REDUNDANCY"},
         {"x-amz-content-sha256",
          "44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072"},
         {"x-amz-date", "20130524T000000Z"}},
        "44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072"},
       "AWS4-HMAC-SHA256 "
       "Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
       "SignedHeaders=date;host;x-amz-content-sha256;x-amz-date;"
       "x-amz-storage-class, "
       "Signature="
       "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd"},
      {"ListWithQuery",
       {"GET",
        "/",
        {{"prefix", "J"}, {"max-keys", "2"}},
        {{"host", "examplebucket.s3.amazonaws.com"},
         {"x-amz-content-sha256", kEmptyHash},
         {"x-amz-date", "20130524T000000Z"}},
        kEmptyHash},
       "AWS4-HMAC-SHA256 "
       "Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
       "SignedHeaders=host;x-amz-content-sha256;x-amz-date, "
       "Signature="
       "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Expected<std::string> header = authorizationHeader(
        kExampleCredentials, c.request, "20130524T000000Z", "us-east-1", "s3");
    ASSERT_TRUE(header) << header.error().message();
    EXPECT_EQ(*header, c.authorization);
  }
}

TEST(SigV4, PayloadDigestsAreTheServicesForms) {
  const std::string body = "Welcome to Amazon S3.";
  EXPECT_EQ(*sha256HexOf(body),
            "44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072");
  EXPECT_EQ(*contentMd5(""), "1B2M2Y8AsgTpgAmY7PhCfg==");
  EXPECT_EQ(*contentMd5("hello"), "XUFAKrxLKna5cZ2REBfFkg==");
}

TEST(SigV4, EncodingKeepsOnlyUnreservedCharactersAndSlashesInPaths) {
  EXPECT_EQ(encodeUriPath("backups/a b+c~d_e.tar.gz"),
            "/backups/a%20b%2Bc~d_e.tar.gz");
  EXPECT_EQ(canonicalQueryString({{"prefix", "a/b"},
                                  {"delimiter", "/"},
                                  {"continuation-token", "x=y+z"}}),
            "continuation-token=x%3Dy%2Bz&delimiter=%2F&prefix=a%2Fb");
}

}  // namespace sigv4_test
}  // namespace korvalen::s3
