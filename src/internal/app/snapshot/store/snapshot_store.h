// Where a snapshot repository keeps its objects: one interface over the
// back ends (a local directory, an S3 bucket). An object is a name
// ("config", "packs/ab/abcd...", "snapshots/...") and its bytes, written
// whole and never changed afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"

namespace korvalen::snapshot {

// "object not found": get() or getRange() of a name nothing is stored
// under. Found with isError anywhere in the chain.
const Error& errObjectNotFound();
// "object exists": create() of a name already taken.
const Error& errObjectExists();

// The largest object get() reads whole unless told otherwise: a stored
// object is read into memory, and what a repository holds is not trusted
// to be of sane size.
inline constexpr std::uint64_t kDefaultObjectLimit = 64ull << 20;

class SnapshotStore {
 public:
  virtual ~SnapshotStore() = default;

  // The location as it may be shown: never a secret.
  virtual std::string location() const = 0;

  // Stores `data` under `name`, replacing what is there. Durable when it
  // returns: a crash afterwards keeps the object whole.
  virtual Error put(const Context& ctx, const std::string& name,
                    std::string_view data) = 0;
  // As put(), but fails with errObjectExists() when `name` is taken, where
  // the back end can tell at the moment of writing.
  virtual Error create(const Context& ctx, const std::string& name,
                       std::string_view data) = 0;
  // The whole object; a larger one than `limit` bytes is an error.
  virtual Expected<std::string> get(
      const Context& ctx, const std::string& name,
      std::uint64_t limit = kDefaultObjectLimit) = 0;
  // `length` bytes from `offset`; an object that ends sooner is an error.
  virtual Expected<std::string> getRange(const Context& ctx,
                                         const std::string& name,
                                         std::uint64_t offset,
                                         std::uint64_t length) = 0;
  // Every object whose name starts with `prefix` (a folder such as
  // "packs/", or empty for all), names in full.
  virtual Expected<std::vector<std::string>> list(
      const Context& ctx, const std::string& prefix) = 0;
  // Removing a name that holds nothing is success.
  virtual Error remove(const Context& ctx, const std::string& name) = 0;
  // True when the location holds nothing at all (an absent or empty
  // directory, an empty prefix): the only state in which a repository may
  // be created there.
  virtual Expected<bool> holdsNothing(const Context& ctx) = 0;
};

}  // namespace korvalen::snapshot
