/*
 * Builds python -c command lines from the embedded scripts, finding each script's text at compile
 * time by its path in the embedded file table. Any extra arguments follow the program text as
 * separate words, so nothing is quoted.
 */
#include "collect/server_programs.h"

#include "embedded/embedded_scripts_data.h"

namespace korvalen {
namespace {

// Linear search over the table; an unknown path gives an empty view, which the static_asserts
// below turn into a build error.
constexpr std::string_view embeddedProgram(std::string_view path) {
  for (const auto& [name, content] : embedded_scripts::kFiles) {
    if (name == path) return content;
  }
  return {};
}

// Looked up while compiling, so a renamed or missing program fails the
// build instead of a collection.
constexpr std::string_view kPackagesProgram =
    embeddedProgram("scripts/server_packages.py");
constexpr std::string_view kFetchProgram =
    embeddedProgram("scripts/server_fetch.py");
constexpr std::string_view kGraphQLProgram =
    embeddedProgram("scripts/server_graphql.py");
static_assert(!kPackagesProgram.empty(), "scripts/server_packages.py");
static_assert(!kFetchProgram.empty(), "scripts/server_fetch.py");
static_assert(!kGraphQLProgram.empty(), "scripts/server_graphql.py");

}  // namespace

std::vector<std::string> serverPackagesCommand() {
  // The program text is copied into the command, so the returned vector holds no view into the
  // embedded table.
  return {"python", "-c", std::string(kPackagesProgram)};
}

std::vector<std::string> serverFetchCommand(std::string_view url) {
  return {"python", "-c", std::string(kFetchProgram), std::string(url)};
}

std::vector<std::string> serverGraphQLFetchCommand(std::string_view baseAddress,
                                                   std::string_view query) {
  return {"python", "-c", std::string(kGraphQLProgram),
          std::string(baseAddress), std::string(query)};
}

}  // namespace korvalen
