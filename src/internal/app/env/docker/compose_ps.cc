/*
 * Turns the text of docker compose ps into container rows, then derives replicas and the product
 * edition from them. parseComposePSContainers trims the text and picks the array or the
 * line-per-object shape by its first character. It decodes each object through rowFromJson, then
 * drops one-off containers and strips a leading slash from names. Member lookup tolerates
 * differences of letter case, string members must be strings or null, and the exit code is taken
 * only when it is an integer. replicasFromComposePS and editionFromContainers then filter the
 * parsed rows by service.
 */
#include "env/docker/compose_ps.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "core/ascii_case.h"
#include "core/quoted_text.h"
#include "core/text_trim.h"
#include "env/image_repository.h"
#include "env/korvalen_edition.h"
#include "env/text_lines.h"

namespace korvalen {
namespace {

using Json = nlohmann::json;

// Matched as a substring of the comma-joined labels, so this label anywhere in the list marks a
// one-off, while oneoff=False does not match.
constexpr std::string_view kOneOffLabel = "com.docker.compose.oneoff=True";

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  return asciiLower(a) == asciiLower(b);
}

// The member called `key`, or failing that the first whose name differs
// only in letter case; null when there is none.
const Json* findMember(const Json& row, std::string_view key) {
  // An exact key wins over case variants: with name, NAME and Name all present, Name is read.
  if (auto exact = row.find(key); exact != row.end()) return &*exact;
  // nlohmann::json keeps object members sorted by key, so the first case-insensitive match here is
  // the byte-smallest such key.
  for (auto it = row.begin(); it != row.end(); ++it) {
    if (equalIgnoringCase(it.key(), key)) return &*it;
  }
  return nullptr;
}

Error readString(const Json& row, std::string_view key, std::string& out) {
  const Json* member = findMember(row, key);
  // A missing or null member leaves the field untouched, keeping its default empty string.
  if (member == nullptr || member->is_null()) return Error();
  if (!member->is_string()) {
    return errorf("member \"{}\" is a JSON {}, not a string", key,
                  member->type_name());
  }
  out = member->get<std::string>();
  return Error();
}

// The exit code serves the report only: a row whose code is of another
// type still lists its container.
void readExitCode(const Json& row, std::optional<std::int64_t>& out) {
  const Json* member = findMember(row, "ExitCode");
  // A code such as the string "1" or the number 1.5 is ignored, leaving the optional empty.
  if (member != nullptr && member->is_number_integer()) {
    out = member->get<std::int64_t>();
  }
}

Expected<ComposePSContainer> rowFromJson(const Json& row) {
  if (!row.is_object()) {
    return errorf("a row is a JSON {}, not an object", row.type_name());
  }
  ComposePSContainer container;
  // All six members are read before anything is returned, and their errors are combined. For
  // example, {"Name":7} gives: member "Name" is a JSON number, not a string.
  Error err = joinErrors({readString(row, "Name", container.name),
                          readString(row, "Service", container.service),
                          readString(row, "State", container.state),
                          readString(row, "Image", container.image),
                          readString(row, "Labels", container.labels),
                          readString(row, "Status", container.status)});
  if (err) return err;
  // Read last and unable to fail, so it never rejects a row.
  readExitCode(row, container.exitCode);
  return container;
}

// The parser reports malformed input with an exception; it stays inside
// this function and becomes an error value.
Expected<Json> decodeJson(std::string_view text) {
  try {
    return Json::parse(text);
  } catch (const Json::exception& e) {
    return makeError(e.what());
  }
}

Expected<std::vector<ComposePSContainer>> rowsOfArray(const Json& array) {
  if (!array.is_array()) {
    return errorf("the output is a JSON {}, not an array", array.type_name());
  }
  std::vector<ComposePSContainer> rows;
  for (const Json& item : array) {
    Expected<ComposePSContainer> row = rowFromJson(item);
    // The first bad element rejects the whole array, and no partial result is returned.
    if (!row) return row.error();
    rows.push_back(std::move(*row));
  }
  return rows;
}

Expected<std::vector<ComposePSContainer>> rowsFromArray(std::string_view text) {
  Expected<Json> decoded = decodeJson(text);
  // A decode error and a shape error both receive the same wrap below.
  Expected<std::vector<ComposePSContainer>> rows =
      decoded ? rowsOfArray(*decoded) : decoded.error();
  if (!rows) {
    return wrapError(rows.error(), "failed to parse docker compose ps output");
  }
  return rows;
}

Expected<std::vector<ComposePSContainer>> rowsFromLines(std::string_view text) {
  std::vector<ComposePSContainer> rows;
  for (const std::string& line : nonEmptyLines(text)) {
    Expected<Json> decoded = decodeJson(line);
    Expected<ComposePSContainer> row =
        decoded ? rowFromJson(*decoded) : decoded.error();
    if (!row) {
      // The message quotes the offending line, and the lines after it are not parsed.
      return wrapf(row.error(), "failed to parse docker compose ps line {}",
                   quoteText(line));
    }
    rows.push_back(std::move(*row));
  }
  return rows;
}

void dropOneOffs(std::vector<ComposePSContainer>& rows) {
  std::erase_if(rows, [](const ComposePSContainer& row) {
    return row.labels.find(kOneOffLabel) != std::string::npos;
  });
}

void removeLeadingSlash(std::vector<ComposePSContainer>& rows) {
  for (ComposePSContainer& row : rows) {
    // Only one slash is removed: /kv-database-2 becomes kv-database-2.
    if (row.name.starts_with('/')) row.name.erase(0, 1);
  }
}

}  // namespace

Expected<std::vector<ComposePSContainer>> parseComposePSContainers(
    std::string_view text) {
  const std::string trimmed = trimSpace(text);
  // Empty or whitespace-only output means no containers, not an error.
  if (trimmed.empty()) return std::vector<ComposePSContainer>{};
  Expected<std::vector<ComposePSContainer>> rows =
      trimmed.front() == '[' ? rowsFromArray(trimmed) : rowsFromLines(trimmed);
  if (!rows) return rows;
  // Filtering comes after the whole text has parsed, so a malformed one-off row still fails the
  // parse.
  dropOneOffs(*rows);
  removeLeadingSlash(*rows);
  return rows;
}

std::vector<Replica> replicasFromComposePS(
    const std::string& service, const std::vector<ComposePSContainer>& rows) {
  std::vector<Replica> replicas;
  for (const ComposePSContainer& row : rows) {
    // The service must match exactly, letter case included, and rows without a container name are
    // skipped.
    if (row.service != service || row.name.empty()) continue;
    ReplicaStatus status;
    status.state = row.state;
    status.detail = row.status;
    // Compose prints 0 for a container that has not ended.
    if (row.state == "exited" || row.state == "restarting") {
      // For example, a restarting row with ExitCode 137 keeps 137, while a running row's 0 is
      // dropped.
      status.lastExitCode = row.exitCode;
    }
    replicas.push_back(Replica{service, "", row.name, false, status});
  }
  // Sorting by container name gives an order independent of ps output: kv-database-1 comes before
  // kv-database-2.
  std::sort(replicas.begin(), replicas.end(),
            [](const Replica& a, const Replica& b) {
              return a.container < b.container;
            });
  return replicas;
}

std::string editionFromContainers(const std::string& service,
                                  const std::vector<ComposePSContainer>& rows) {
  for (const ComposePSContainer& row : rows) {
    // The first row of the service with a non-empty image decides, even if later rows name another
    // image.
    if (row.service == service && !row.image.empty()) {
      return editionFromRepository(imageRepository(row.image));
    }
  }
  return "";
}

}  // namespace korvalen
