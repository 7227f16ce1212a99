// The parts of the task manager's PostgreSQL connection URL that the
// backups need.
#pragma once

#include <string>

#include "core/error.h"

namespace korvalen {

// Each field is empty when the URL does not give it.
struct PostgresConnectionParts {
  std::string database;
  std::string user;
  std::string password;
};

// Driver-qualified schemes such as postgresql+asyncpg:// are read as the
// plain PostgreSQL scheme; percent-encoded parts are decoded. Nothing is
// filled in from the local PostgreSQL client's defaults (PGUSER, the
// password file, ...): those describe this machine, not the deployment.
// The error text never quotes the URL, which holds the password.
Expected<PostgresConnectionParts> parsePostgresURL(const std::string& url);

}  // namespace korvalen
