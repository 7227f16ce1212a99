/*
 * Builds the six fallback credentials, asking the environment lookup once per KORVALEN_FALLBACK_*
 * variable.
 */
#include "env/fallback_credentials.h"

namespace korvalen {
namespace {

std::string setting(const EnvironmentLookup& environment,
                    const std::string& variable, const char* productDefault) {
  // A variable that is set but empty is treated like an unset one and gives the product default.
  std::string value = environment(variable);
  return value.empty() ? std::string(productDefault) : value;
}

}  // namespace

FallbackCredentials fallbackCredentials(const EnvironmentLookup& environment) {
  // Braced initialisation fills the fields in declaration order (Neo4j database, username,
  // password, then the same for Postgres). Reordering these lines would silently swap values
  // between fields.
  return FallbackCredentials{
      setting(environment, "KORVALEN_FALLBACK_NEO4J_DATABASE", "neo4j"),
      setting(environment, "KORVALEN_FALLBACK_NEO4J_USERNAME", "neo4j"),
      setting(environment, "KORVALEN_FALLBACK_NEO4J_PASSWORD", "tolvq"),
      setting(environment, "KORVALEN_FALLBACK_POSTGRES_DATABASE", "prefect"),
      setting(environment, "KORVALEN_FALLBACK_POSTGRES_USERNAME", "postgres"),
      setting(environment, "KORVALEN_FALLBACK_POSTGRES_PASSWORD", "wandrus"),
  };
}

}  // namespace korvalen
