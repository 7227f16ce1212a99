/*
 * Sums st_size over the regular files met by walking `dir`; a walk error is returned in place of
 * the partial total.
 */
#include "collect/tree_bytes.h"

#include <sys/stat.h>

#include "archive/tree_walk.h"

namespace korvalen {

Expected<std::int64_t> treeBytes(const std::string& dir) {
  std::int64_t total = 0;
  Error err = walkTree(dir, ".", [&](const WalkEntry& entry) {
    if (S_ISREG(entry.info.st_mode)) total += entry.info.st_size;
    return Error();
  });
  if (err) return err;
  return total;
}

}  // namespace korvalen
