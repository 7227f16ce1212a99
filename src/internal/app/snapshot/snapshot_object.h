// A snapshot as stored: snapshots/<hex identifier>, a Snapshot resource
// holding the header (as listings show it, plus the importer's root) and
// the tree of files, each file with the chunk lists (chunk_list.h) of its
// content in order.
// Writing this object is what commits a snapshot.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "snapshot/snapshot_repository.h"

namespace korvalen::snapshot {

inline constexpr std::uint16_t kSnapshotResourceVersion = 1;

struct SnapshotFile {
  std::string path;  // "/" for the root, "/prefect.dump" for a file
  FileInfo info;
  // The lists of its chunks, in order; empty for a directory.
  std::vector<Digest> chunkLists;
  std::uint64_t chunkCount = 0;
};

struct SnapshotObject {
  SnapshotHeader header;
  std::string importerRoot;
  std::vector<SnapshotFile> files;
};

std::string snapshotObjectName(const Digest& id);
// The identifier in a name of snapshotObjectName's form, if it is one.
std::optional<Digest> snapshotIdOfName(std::string_view name);

std::string encodeSnapshotObject(const SnapshotObject& snapshot);
// `what` names the object in errors.
Expected<SnapshotObject> decodeSnapshotObject(std::string_view resource,
                                              std::string_view what);

}  // namespace korvalen::snapshot
