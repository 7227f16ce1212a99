// Putting a new executable in place of an old one, verified and reversible.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace korvalen::updater {

// The replacement failed and putting the old executable back failed too:
// the file at the target path may be missing. Carries both failures.
class RollbackError : public ErrorNode {
 public:
  RollbackError(Error updateError, Error rollbackError);
  const Error& updateError() const { return causes()[0]; }
  const Error& rollbackError() const { return causes()[1]; }
};

// The SHA-256 digest of the bytes.
std::string sha256Digest(std::string_view content);

// Replaces the file at targetPath with content when its SHA-256 digest is
// expectedDigest (raw bytes); on a mismatch nothing is written. The
// content goes to ".<name>.new" beside the target (mode 0755, flushed to
// disk), the target is renamed to ".<name>.old", the new file to the
// target, and the old file is removed. A failed second rename renames the
// old file back; when that fails too, the error is a RollbackError.
Error replaceExecutable(std::string_view content, const std::string& targetPath,
                        std::string_view expectedDigest);

}  // namespace korvalen::updater
