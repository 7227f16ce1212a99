#include "backup/s3/s3_xml.h"

#include <pugixml.hpp>
#include <sstream>

namespace korvalen::s3 {
namespace {

Expected<pugi::xml_node> documentRoot(pugi::xml_document& document,
                                      const std::string& body,
                                      const char* expected) {
  const pugi::xml_parse_result parsed =
      document.load_buffer(body.data(), body.size());
  if (!parsed) {
    return errorf("the answer is not XML: {}", parsed.description());
  }
  pugi::xml_node root = document.document_element();
  if (std::string_view(root.name()) != expected) {
    return errorf("expected an XML {} answer, got {}", expected,
                  root.name()[0] == '\0' ? "an empty document" : root.name());
  }
  return root;
}

}  // namespace

std::optional<S3ErrorText> parseS3Error(const std::string& body) {
  pugi::xml_document document;
  if (!document.load_buffer(body.data(), body.size())) return std::nullopt;
  const pugi::xml_node root = document.document_element();
  if (std::string_view(root.name()) != "Error") return std::nullopt;
  return S3ErrorText{root.child_value("Code"), root.child_value("Message")};
}

Expected<ListPage> parseListPage(const std::string& body) {
  pugi::xml_document document;
  Expected<pugi::xml_node> root =
      documentRoot(document, body, "ListBucketResult");
  if (!root) return root.error();
  ListPage page;
  for (const pugi::xml_node contents : root->children("Contents")) {
    page.keys.emplace_back(contents.child_value("Key"));
  }
  page.truncated = std::string_view(root->child_value("IsTruncated")) == "true";
  page.nextContinuationToken = root->child_value("NextContinuationToken");
  return page;
}

Expected<std::string> parseUploadId(const std::string& body) {
  pugi::xml_document document;
  Expected<pugi::xml_node> root =
      documentRoot(document, body, "InitiateMultipartUploadResult");
  if (!root) return root.error();
  std::string id = root->child_value("UploadId");
  if (id.empty()) return makeError("the answer carries no UploadId");
  return id;
}

std::string completeMultipartBody(const std::vector<CompletedPart>& parts) {
  pugi::xml_document document;
  pugi::xml_node root = document.append_child("CompleteMultipartUpload");
  root.append_attribute("xmlns") = "http://s3.amazonaws.com/doc/2006-03-01/";
  for (const CompletedPart& part : parts) {
    pugi::xml_node node = root.append_child("Part");
    node.append_child("PartNumber")
        .text()
        .set(std::to_string(part.number).c_str());
    node.append_child("ETag").text().set(part.etag.c_str());
  }
  std::ostringstream out;
  document.save(out, "", pugi::format_raw);
  return out.str();
}

}  // namespace korvalen::s3
