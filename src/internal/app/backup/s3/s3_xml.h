// The XML documents the S3 client reads and writes (pugixml).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/error.h"

namespace korvalen::s3 {

// An S3 error document's Code and Message, when `body` is one.
struct S3ErrorText {
  std::string code;
  std::string message;
};
std::optional<S3ErrorText> parseS3Error(const std::string& body);

struct ListPage {
  std::vector<std::string> keys;
  bool truncated = false;
  std::string nextContinuationToken;
};
// A ListObjectsV2 answer (ListBucketResult).
Expected<ListPage> parseListPage(const std::string& body);

// The UploadId of an InitiateMultipartUploadResult.
Expected<std::string> parseUploadId(const std::string& body);

struct CompletedPart {
  int number = 0;
  std::string etag;
};
// The body of CompleteMultipartUpload.
std::string completeMultipartBody(const std::vector<CompletedPart>& parts);

}  // namespace korvalen::s3
