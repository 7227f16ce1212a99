// An importer for the snapshot engine's tests: the root directory and one
// file whose content comes from memory in reads of uneven size, with a
// read failure or a close failure on request. Test code only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "snapshot/snapshot_repository.h"

namespace korvalen::testing {

struct OneFileStream {
  explicit OneFileStream(std::string bytes) : content(std::move(bytes)) {}

  std::string content;
  // The read that reaches this offset fails instead.
  std::optional<std::uint64_t> failAt;
  // What close() returns (once).
  std::string closeFailure;
  // Called before each read with the offset reached.
  std::function<void(std::uint64_t)> onRead;
  // Set by the stream.
  bool opened = false;
  bool closed = false;
};

class OneFileImporter final : public snapshot::Importer {
 public:
  // `stream` must outlive the import.
  OneFileImporter(std::string path, OneFileStream& stream)
      : path_(std::move(path)), stream_(stream) {}

  std::string origin() const override { return "test-host"; }
  std::string type() const override { return "korvalen"; }
  std::string root() const override { return "/"; }
  Error ping(const Context&) override { return Error(); }
  Error import(
      const Context& ctx,
      const std::function<Error(snapshot::ImportRecord)>& sink) override;
  Error close(const Context&) override { return Error(); }

 private:
  std::string path_;
  OneFileStream& stream_;
};

// Bytes that look like a plain-text database dump: lines of numbers and
// words from a seeded generator, so that they compress somewhat and no
// two regions repeat.
std::string dumpLikeBytes(std::size_t size, unsigned seed);

}  // namespace korvalen::testing
