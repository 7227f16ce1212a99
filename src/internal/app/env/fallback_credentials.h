// The credentials used when neither the tool's environment nor the
// deployment's containers yield one.
//
// They are settings, not constants: a password compiled into the program
// would be readable by anyone who has the executable, and an operator whose
// deployment differs from the product's defaults must be able to change
// them without a rebuild. Each comes from its KORVALEN_FALLBACK_* variable
// when that is set and non-empty, else from the product's default.
#pragma once

#include <string>

#include "config/environment_lookup.h"

namespace korvalen {

struct FallbackCredentials {
  std::string neo4jDatabase;
  std::string neo4jUsername;
  std::string neo4jPassword;
  std::string postgresDatabase;
  std::string postgresUsername;
  std::string postgresPassword;
};

FallbackCredentials fallbackCredentials(const EnvironmentLookup& environment);

}  // namespace korvalen
