/*
 * The store's sentinel errors, each a function-local static built on first use so every caller
 * receives the same Error object.
 */
#include "snapshot/store/snapshot_store.h"

namespace korvalen::snapshot {

const Error& errObjectNotFound() {
  static const Error err = sentinelError("object not found");
  return err;
}

const Error& errObjectExists() {
  static const Error err = sentinelError("object exists");
  return err;
}

}  // namespace korvalen::snapshot
