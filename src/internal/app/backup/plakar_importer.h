// What a snapshot backup hands the engine: the root directory and one file
// whose content is opened only when the engine reads it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/error.h"
#include "core/io.h"
#include "snapshot/snapshot_repository.h"

namespace korvalen {

// Opens a file's content; called at most once, when the engine reads it.
using DataFunction = std::function<Expected<std::unique_ptr<ReadCloser>>()>;

// The information of a snapshot's one file: mode 0644, named by its path
// (leading slash included), with the size given (0 when not known ahead,
// as for a stream) and the time given.
snapshot::FileInfo streamedFileInfo(const std::string& pathname,
                                    std::int64_t size,
                                    std::chrono::system_clock::time_point time);

class StreamingImporter final : public snapshot::Importer {
 public:
  StreamingImporter(std::string hostname, std::string pathname,
                    snapshot::FileInfo info, DataFunction data);

  std::string origin() const override { return hostname_; }
  std::string type() const override { return "korvalen"; }
  std::string root() const override { return "/"; }
  Error ping(const Context&) override { return Error(); }
  // The root directory "/" (mode 0755, the time of the call), then the
  // file; the sink's first failure ends the import.
  Error import(
      const Context& ctx,
      const std::function<Error(snapshot::ImportRecord)>& sink) override;
  Error close(const Context&) override { return Error(); }

 private:
  std::string hostname_;
  std::string pathname_;
  snapshot::FileInfo info_;
  DataFunction data_;
};

// An importer whose file is `bytes`, of that size, with the time of the
// call; every opening reads them afresh.
std::unique_ptr<StreamingImporter> newMemoryImporter(
    const std::string& hostname, const std::string& pathname,
    std::string bytes);

}  // namespace korvalen
