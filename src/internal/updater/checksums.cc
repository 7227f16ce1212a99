/*
 * Parses a SHA256SUMS text into a map from file name to lower-cased digest and looks names up in
 * it. fetchChecksums downloads the list through downloadAsset, capped at kMaxChecksumListBytes. It
 * then hands the body to parseChecksums, which splits the text into lines, trims each one and
 * splits it into white-space fields.
 */
#include "updater/checksums.h"

#include <vector>

#include "core/ascii_case.h"
#include "core/quoted_text.h"
#include "core/text_trim.h"
#include "updater/download.h"

namespace korvalen::updater {
namespace {

// Lines longer than this are not checksum lines.
constexpr std::size_t kMaxChecksumLine = 64 * 1024;
// A list of some thousand files; the list is held in memory.
constexpr std::uint64_t kMaxChecksumListBytes = 1024 * 1024;

bool isSpaceByte(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

// Runs of white space separate fields and never yield an empty field, so "a  b" gives two fields.
std::vector<std::string_view> splitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && isSpaceByte(line[i])) i++;
    const std::size_t start = i;
    while (i < line.size() && !isSpaceByte(line[i])) i++;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

}  // namespace

Expected<std::string> Checksums::digestFor(const std::string& name) const {
  const auto found = byFilename.find(name);
  if (found == byFilename.end()) {
    return errorf("no checksum entry for {} in SHA256SUMS", quoteText(name));
  }
  return found->second;
}

Expected<Checksums> parseChecksums(std::string_view text) {
  Checksums checksums;
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    const std::string_view rawLine = text.substr(0, newline);
    text = newline == std::string_view::npos ? std::string_view()
                                             : text.substr(newline + 1);
    // The length is checked before trimming, so surrounding white space counts toward the limit.
    if (rawLine.size() > kMaxChecksumLine) {
      return makeError("read SHA256SUMS: line too long");
    }
    const std::string line = trimSpace(rawLine);
    if (line.empty()) continue;
    const std::vector<std::string_view> fields = splitFields(line);
    if (fields.size() < 2) {
      return errorf("malformed SHA256SUMS line: {}", quoteText(line));
    }
    // The name is the last field and the digest is the first, so for "d x y" the name is y. One
    // leading '*' is dropped from the name.
    std::string_view name = fields.back();
    if (name.starts_with('*')) name.remove_prefix(1);
    // Assigning by key lets a later line for the same name overwrite the earlier digest.
    checksums.byFilename[std::string(name)] = asciiLower(fields.front());
  }
  // A text that holds only blank or white-space lines also ends here.
  if (checksums.byFilename.empty()) return makeError("SHA256SUMS is empty");
  return checksums;
}

Expected<Checksums> fetchChecksums(const Context& ctx,
                                   const UpdaterSettings& settings,
                                   const Asset& asset) {
  Expected<std::string> body =
      downloadAsset(ctx, settings, asset, kMaxChecksumListBytes);
  if (!body) return body.error();
  return parseChecksums(*body);
}

}  // namespace korvalen::updater
