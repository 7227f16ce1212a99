// A snapshot store in a local directory ("fs:///abs/dir"): each object is
// a file, each "/" of its name a sub-directory.
//
// The directory may hold backups of databases, so everything made here is
// the owner's alone (directories 0700, files 0600). An object is written
// to a temporary name in its own directory, flushed to disk, and renamed
// into place, so that a reader or a crash never sees half an object; the
// directory is flushed after the rename. Below the root, nothing is ever
// opened or created through a symbolic link.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/unique_fd.h"
#include "snapshot/store/snapshot_store.h"

namespace korvalen::snapshot {

class FsStore final : public SnapshotStore {
 public:
  // `root` must be an absolute path; it need not exist yet (the first
  // write creates it with its parents).
  static Expected<std::unique_ptr<FsStore>> open(const std::string& root);

  std::string location() const override;
  Error put(const Context& ctx, const std::string& name,
            std::string_view data) override;
  Error create(const Context& ctx, const std::string& name,
               std::string_view data) override;
  Expected<std::string> get(const Context& ctx, const std::string& name,
                            std::uint64_t limit) override;
  Expected<std::string> getRange(const Context& ctx, const std::string& name,
                                 std::uint64_t offset,
                                 std::uint64_t length) override;
  Expected<std::vector<std::string>> list(const Context& ctx,
                                          const std::string& prefix) override;
  Error remove(const Context& ctx, const std::string& name) override;
  Expected<bool> holdsNothing(const Context& ctx) override;

 private:
  explicit FsStore(std::string root) : root_(std::move(root)) {}

  struct Place {
    UniqueFd directory;
    std::string file;
  };
  // The directory that holds object `name`, opened (and with `create`
  // made) component by component without following links, and the file's
  // own name in it.
  Expected<Place> place(const std::string& name, bool create) const;
  Expected<UniqueFd> openFile(const std::string& name) const;
  Error write(const Context& ctx, const std::string& name,
              std::string_view data, bool replace);
  std::string pathOf(const std::string& name) const;

  std::string root_;
};

}  // namespace korvalen::snapshot
