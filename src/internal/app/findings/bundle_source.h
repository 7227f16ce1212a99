// Where the rules read a bundle from: the staging tree that `create` is
// about to pack, or a finished tar.gz read as a stream. Both hand over the
// bundle's regular files one by one, named relative to the bundle
// directory, so the rules never learn which one they read.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/error.h"
#include "core/io.h"

namespace korvalen {

// Called for each regular file of the bundle with its path relative to the
// bundle directory ("logs/api.log", "bundle_information.json") and its
// content; reading it is optional. An error ends the walk and is returned.
using BundleFileVisitor =
    std::function<Error(const std::string& path, Reader& content)>;

class BundleSource {
 public:
  virtual ~BundleSource() = default;
  // Visits the files in the order the source holds them (one pass: an
  // archive cannot go back).
  virtual Error forEachFile(const BundleFileVisitor& visit) = 0;
};

// The tree under `bundleDir` (the staging bundle directory). Links and
// other special files are passed over, never followed.
std::unique_ptr<BundleSource> stagingTreeSource(std::string bundleDir);

// A support bundle archive, read through the archive reader without
// extracting anything. An entry outside the top-level `bundle` directory
// (an absolute name, a "..", another top-level name) stops the walk with
// "bundle archive <path> holds an entry outside bundle/: <name>"; link and
// device entries are passed over.
std::unique_ptr<BundleSource> archiveSource(std::string archivePath);

}  // namespace korvalen
