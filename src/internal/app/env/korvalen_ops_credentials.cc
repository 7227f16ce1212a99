// Credential discovery: the tool's environment first, then the containers,
// then the fallbacks. Values are stored, never logged.
#include <map>
#include <string_view>

#include "core/log.h"
#include "env/fallback_credentials.h"
#include "env/korvalen_ops.h"
#include "env/postgres_url.h"

namespace korvalen {
namespace {

constexpr const char* kServerURLVariable =
    "PREFECT_SERVER_DATABASE_CONNECTION_URL";
constexpr const char* kAPIURLVariable = "PREFECT_API_DATABASE_CONNECTION_URL";

// The lines of `env` output, split at "\n" and otherwise untouched: a
// value may end in white space that belongs to it.
std::vector<std::string_view> envLines(std::string_view output) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start <= output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string_view::npos) end = output.size();
    lines.push_back(output.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The rest of the line after "NAME=", or nullopt when it sets another name.
std::optional<std::string> valueAfter(std::string_view line,
                                      std::string_view name) {
  if (line.size() <= name.size() || !line.starts_with(name) ||
      line[name.size()] != '=') {
    return std::nullopt;
  }
  return std::string(line.substr(name.size() + 1));
}

void setIfEmpty(std::string& field, const std::optional<std::string>& value) {
  if (value && field.empty()) field = *value;
}

// A field already holding the value is left alone: a repeated lookup then
// writes nothing a reader on another thread could see half-done.
void replaceIfGiven(std::string& field, const std::string& value) {
  if (!value.empty() && field != value) field = value;
}

void fillIfEmpty(std::string& field, const std::string& fallback) {
  if (field.empty()) field = fallback;
}

}  // namespace

Error KorvalenOps::fetchDatabaseCredentials(const Context& ctx) {
  std::lock_guard lock(credentialsMutex_);
  Expected<EnvironmentBackend*> backend = ensureBackend();
  if (!backend) return backend.error();
  loadCredentialsFromEnvironment();
  if (config_.neo4jDatabase.empty() || config_.neo4jUsername.empty() ||
      config_.neo4jPassword.empty()) {
    if (Error err = fetchNeo4jCredentials(ctx)) {
      log::warn("Could not fetch Neo4j credentials from container: " +
                err.message());
    }
    applyNeo4jFallbacks();
  }
  if (config_.postgresDatabase.empty() || config_.postgresUsername.empty() ||
      config_.postgresPassword.empty()) {
    if (Error err = fetchPostgresCredentials(ctx)) {
      log::warn("Could not fetch PostgreSQL credentials from container: " +
                err.message());
    }
    applyPostgresFallbacks();
  }
  return Error();
}

void KorvalenOps::applyNeo4jFallbacks() {
  const FallbackCredentials fallback = fallbackCredentials(environment_);
  fillIfEmpty(config_.neo4jDatabase, fallback.neo4jDatabase);
  fillIfEmpty(config_.neo4jUsername, fallback.neo4jUsername);
  fillIfEmpty(config_.neo4jPassword, fallback.neo4jPassword);
}

void KorvalenOps::applyPostgresFallbacks() {
  const FallbackCredentials fallback = fallbackCredentials(environment_);
  fillIfEmpty(config_.postgresDatabase, fallback.postgresDatabase);
  fillIfEmpty(config_.postgresUsername, fallback.postgresUsername);
  fillIfEmpty(config_.postgresPassword, fallback.postgresPassword);
}

void KorvalenOps::loadCredentialsFromEnvironment() {
  replaceIfGiven(config_.neo4jDatabase, environment_("KORVALEN_DB_DATABASE"));
  replaceIfGiven(config_.neo4jUsername, environment_("KORVALEN_DB_USERNAME"));
  replaceIfGiven(config_.neo4jPassword, environment_("KORVALEN_DB_PASSWORD"));
  std::string url = environment_(kServerURLVariable);
  if (url.empty()) url = environment_(kAPIURLVariable);
  applyPrefectConnection(url);
}

// Only empty fields are filled, so the first line for each name wins and a
// value from the tool's environment is kept.
Error KorvalenOps::fetchNeo4jCredentials(const Context& ctx) {
  CommandOutput env = exec(ctx, "korvalen-server", {"env"});
  if (env.error) return env.error;
  for (std::string_view line : envLines(env.output)) {
    setIfEmpty(config_.neo4jDatabase, valueAfter(line, "KORVALEN_DB_DATABASE"));
    setIfEmpty(config_.neo4jUsername, valueAfter(line, "KORVALEN_DB_USERNAME"));
    setIfEmpty(config_.neo4jPassword, valueAfter(line, "KORVALEN_DB_PASSWORD"));
  }
  return Error();
}

// For each URL name the last line wins; the server-named URL is preferred.
Error KorvalenOps::fetchPostgresCredentials(const Context& ctx) {
  CommandOutput env = exec(ctx, "task-manager", {"env"});
  if (env.error) return env.error;
  std::map<std::string, std::string> urls;
  for (std::string_view line : envLines(env.output)) {
    for (const char* name : {kServerURLVariable, kAPIURLVariable}) {
      if (auto value = valueAfter(line, name)) urls[name] = *value;
    }
  }
  std::string url = urls[kServerURLVariable];
  if (url.empty()) url = urls[kAPIURLVariable];
  applyPrefectConnection(url);
  return Error();
}

void KorvalenOps::applyPrefectConnection(const std::string& url) {
  if (url.empty()) return;
  Expected<PostgresConnectionParts> parts = parsePostgresURL(url);
  if (!parts) {
    log::warn("Could not parse PREFECT_API_DATABASE_CONNECTION_URL: " +
              parts.error().message());
    return;
  }
  replaceIfGiven(config_.postgresDatabase, parts->database);
  replaceIfGiven(config_.postgresUsername, parts->user);
  replaceIfGiven(config_.postgresPassword, parts->password);
}

}  // namespace korvalen
