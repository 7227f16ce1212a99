// An output file that appears under its name only when complete.
//
// The content is written to a new owner-only file with a temporary name
// beside the destination, then flushed to disk and renamed to the
// destination without replacing anything there. A file that was never
// published is removed, so a failed or interrupted write leaves nothing
// that could pass for the output.
#pragma once

#include <string>

#include "core/error.h"
#include "core/unique_fd.h"

namespace korvalen {

class PendingFile {
 public:
  // Fails with "open <destination>: file exists" when anything is at the
  // destination already (a link included), or with the creation's error.
  static Expected<PendingFile> create(const std::string& destination);

  PendingFile(PendingFile&& other) noexcept;
  PendingFile& operator=(PendingFile&&) = delete;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile();

  int fd() const { return fd_.get(); }

  // Flushes, closes and renames the file to its destination. On failure
  // the temporary file is removed.
  Error publish();

 private:
  PendingFile(std::string destination, std::string temporary, UniqueFd fd)
      : destination_(std::move(destination)),
        temporary_(std::move(temporary)),
        fd_(std::move(fd)) {}
  void discard();

  std::string destination_;
  std::string temporary_;  // empty once published or removed
  UniqueFd fd_;
};

}  // namespace korvalen
