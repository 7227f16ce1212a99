/*
 * Supplies the engine with importers that each yield the root directory and then one file, whose
 * content comes from a DataFunction called only when the engine opens the file. streamedFileInfo
 * fills the file's information. newMemoryImporter wraps a byte string that the opener lambda and
 * every reader share, each reader keeping its own offset over the same bytes.
 */
#include "backup/plakar_importer.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace korvalen {
namespace {

// A reader over shared bytes; closing releases nothing.
class MemoryReader final : public ReadCloser {
 public:
  explicit MemoryReader(std::shared_ptr<const std::string> bytes)
      : bytes_(std::move(bytes)) {}

  Expected<std::size_t> read(char* buffer, std::size_t size) override {
    // Copies up to size bytes from the current offset; at the end n is 0, which reads as end of
    // data. E.g. 10 bytes read with a 4-byte buffer give 4, 4, 2, then 0.
    const std::size_t n = std::min(size, bytes_->size() - offset_);
    std::memcpy(buffer, bytes_->data() + offset_, n);
    offset_ += n;
    return n;
  }
  Error close() override { return Error(); }

 private:
  std::shared_ptr<const std::string> bytes_;
  std::size_t offset_ = 0;
};

}  // namespace

snapshot::FileInfo streamedFileInfo(
    const std::string& pathname, std::int64_t size,
    std::chrono::system_clock::time_point time) {
  // The mode is regular file 0644 whatever the path.
  return snapshot::FileInfo{
      .name = pathname, .mode = S_IFREG | 0644, .size = size, .modTime = time};
}

StreamingImporter::StreamingImporter(std::string hostname, std::string pathname,
                                     snapshot::FileInfo info, DataFunction data)
    : hostname_(std::move(hostname)),
      pathname_(std::move(pathname)),
      info_(std::move(info)),
      data_(std::move(data)) {}

Error StreamingImporter::import(
    const Context&, const std::function<Error(snapshot::ImportRecord)>& sink) {
  // The root's opener returns an empty pointer, as a directory has no content to read.
  snapshot::ImportRecord root{
      .path = "/",
      .info = snapshot::FileInfo{.name = "/",
                                 .mode = S_IFDIR | 0755,
                                 .size = 0,
                                 .modTime = std::chrono::system_clock::now()},
      .open = []() -> Expected<std::unique_ptr<ReadCloser>> {
        return std::unique_ptr<ReadCloser>();
      }};
  // The file reaches the sink only after the root was accepted.
  if (Error err = sink(std::move(root))) return err;
  return sink(
      snapshot::ImportRecord{.path = pathname_, .info = info_, .open = data_});
}

std::unique_ptr<StreamingImporter> newMemoryImporter(
    const std::string& hostname, const std::string& pathname,
    std::string bytes) {
  // Shared ownership keeps the bytes alive for every reader opened, even one that outlives the
  // importer.
  auto shared = std::make_shared<const std::string>(std::move(bytes));
  // The size is known here, unlike for a stream, so the file's information carries the real
  // length.
  const auto size = static_cast<std::int64_t>(shared->size());
  return std::make_unique<StreamingImporter>(
      hostname, pathname,
      streamedFileInfo(pathname, size, std::chrono::system_clock::now()),
      [shared]() -> Expected<std::unique_ptr<ReadCloser>> {
        return std::unique_ptr<ReadCloser>(
            std::make_unique<MemoryReader>(shared));
      });
}

}  // namespace korvalen
