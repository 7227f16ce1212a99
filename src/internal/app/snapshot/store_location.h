// The store a storage configuration names.
#pragma once

#include <memory>

#include "core/error.h"
#include "snapshot/snapshot_repository.h"
#include "snapshot/store/snapshot_store.h"

namespace korvalen::snapshot {

// "fs:///abs/dir" or "s3://host[:port]/bucket[/prefix]" (with
// "access_key", "secret_access_key" and "use_tls"). Errors never carry
// the secret key.
Expected<std::unique_ptr<SnapshotStore>> openStore(const StoreConfig& config);

}  // namespace korvalen::snapshot
