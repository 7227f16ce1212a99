// A snapshot repository in memory behind the engine's interface: it reads
// what an importer hands over as the engine does (each file opened when
// read, read to its end and closed) and keeps the committed snapshots for
// a test to look at. Test code only.
#pragma once

#include <sys/stat.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/io.h"
#include "snapshot/snapshot_repository.h"

namespace korvalen::testing {

struct FakeSnapshot {
  snapshot::SnapshotHeader header;
  std::string origin;
  std::string importerType;
  // Path to the file information and the content read.
  std::map<std::string, snapshot::FileInfo> infos;
  std::map<std::string, std::string> contents;
};

// What the repositories of one test share: a repository handed to the code
// under test is a view of this.
struct FakeRepositoryState {
  std::vector<FakeSnapshot> committed;
  // Names of the snapshots whose builders were made, committed or not.
  std::vector<std::string> started;
  bool closed = false;
  int nextId = 1;
};

class FakeSnapshotBuilder final : public snapshot::SnapshotBuilder {
 public:
  FakeSnapshotBuilder(std::shared_ptr<FakeRepositoryState> state,
                      snapshot::SnapshotOptions options)
      : state_(std::move(state)) {
    snapshot_.header.name = options.name;
    snapshot_.header.tags = std::move(options.tags);
  }

  Error backup(const Context& ctx, snapshot::Importer& importer) override {
    snapshot_.origin = importer.origin();
    snapshot_.importerType = importer.type();
    snapshot_.header.importerOrigin = importer.origin();
    snapshot_.header.importerType = importer.type();
    return importer.import(ctx, [&](snapshot::ImportRecord record) -> Error {
      snapshot_.infos[record.path] = record.info;
      if ((record.info.mode & S_IFMT) != S_IFREG) return Error();
      Expected<std::unique_ptr<ReadCloser>> stream = record.open();
      if (!stream) return stream.error();
      std::string& content = snapshot_.contents[record.path];
      Error failure;
      char buffer[4096];
      while (true) {
        Expected<std::size_t> n = (*stream)->read(buffer, sizeof buffer);
        if (!n) {
          failure = n.error();
          break;
        }
        if (*n == 0) break;
        content.append(buffer, *n);
      }
      Error closed = (*stream)->close();
      if (failure) {
        consumeError(closed);
        return failure;
      }
      return closed;
    });
  }

  Error commit(const Context&) override {
    snapshot_.header.id[0] = static_cast<std::uint8_t>(0xa0 + state_->nextId);
    snapshot_.header.id[31] = static_cast<std::uint8_t>(state_->nextId++);
    for (const auto& [path, content] : snapshot_.contents) {
      snapshot_.header.logicalSize += content.size();
    }
    snapshot_.header.time = std::chrono::system_clock::now();
    state_->committed.push_back(snapshot_);
    return Error();
  }

  const snapshot::SnapshotHeader& header() const override {
    return snapshot_.header;
  }

 private:
  std::shared_ptr<FakeRepositoryState> state_;
  FakeSnapshot snapshot_;
};

class FakeRepository final : public snapshot::Repository {
 public:
  explicit FakeRepository(std::shared_ptr<FakeRepositoryState> state)
      : state_(std::move(state)) {}

  Expected<std::unique_ptr<snapshot::SnapshotBuilder>> newSnapshot(
      const snapshot::SnapshotOptions& options) override {
    state_->started.push_back(options.name);
    return std::unique_ptr<snapshot::SnapshotBuilder>(
        std::make_unique<FakeSnapshotBuilder>(state_, options));
  }
  Expected<std::vector<snapshot::SnapshotHeader>> listSnapshots(
      const Context&) override {
    std::vector<snapshot::SnapshotHeader> headers;
    for (const FakeSnapshot& s : state_->committed) {
      headers.push_back(s.header);
    }
    return headers;
  }
  Expected<snapshot::SnapshotHeader> findSnapshot(
      const Context&, const std::string& prefix) override {
    for (const FakeSnapshot& s : state_->committed) {
      if (snapshot::hexDigest(s.header.id).starts_with(prefix)) {
        return s.header;
      }
    }
    return makeError("no snapshot " + prefix);
  }
  Expected<std::vector<std::string>> restore(const Context&,
                                             const snapshot::Digest&,
                                             const std::string&) override {
    return makeError("the fake repository does not restore");
  }
  Expected<snapshot::CheckReport> check(const Context&) override {
    snapshot::CheckReport report;
    report.snapshotsChecked = state_->committed.size();
    return report;
  }
  Error close() override {
    state_->closed = true;
    return Error();
  }

 private:
  std::shared_ptr<FakeRepositoryState> state_;
};

}  // namespace korvalen::testing
