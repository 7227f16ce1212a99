// Turning the configured repository location (--repo) into the snapshot
// engine's store parameters, and showing that location without the secret
// an s3://key:secret@host/... form carries.
#pragma once

#include <string>

#include "config/environment_lookup.h"
#include "core/error.h"
#include "snapshot/snapshot_repository.h"

namespace korvalen {

// "location" always: a text with "://" unchanged, any other path made
// absolute (the working directory when empty) behind "fs://". For s3://
// locations also "use_tls" and the keys: from user information in the
// location (which then leaves it, and "use_tls" is "false"), else from
// AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY where set; "use_tls" is
// "false" when KORVALEN_S3_ENDPOINT starts with "http://".
snapshot::StoreConfig storeConfig(const std::string& repoPath,
                                  const EnvironmentLookup& environment);

// True when the location carries a secret key in its user information.
bool locationHoldsSecret(const std::string& repoPath);

// The location as it may be logged: a secret in the user information
// replaced by "***".
std::string displayLocation(const std::string& repoPath);

// `err` with every occurrence of the location's secret (as written and as
// decoded) replaced by "***"; `err` itself when the location has none.
Error withoutLocationSecret(const Error& err, const std::string& repoPath);

// Warns that a secret in --repo is visible to other users of the host,
// when the location carries one; each run that opens the repository calls
// it once.
void warnIfLocationHoldsSecret(const std::string& repoPath);

}  // namespace korvalen
