#include "support/one_file_importer.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <random>

namespace korvalen::testing {
namespace {

class MemoryStream final : public ReadCloser {
 public:
  explicit MemoryStream(OneFileStream& stream) : stream_(stream) {}

  Expected<std::size_t> read(char* buffer, std::size_t size) override {
    if (stream_.onRead) stream_.onRead(offset_);
    // Reads of uneven length, as a pipe gives them.
    const std::size_t piece = 1 + (calls_++ * 7919) % 150001;
    std::size_t n = std::min({size, piece, stream_.content.size() - offset_});
    if (stream_.failAt && offset_ + n >= *stream_.failAt) {
      return makeError("the stream broke");
    }
    std::memcpy(buffer, stream_.content.data() + offset_, n);
    offset_ += n;
    return n;
  }

  Error close() override {
    if (stream_.closed) return Error();
    stream_.closed = true;
    if (!stream_.closeFailure.empty()) return makeError(stream_.closeFailure);
    return Error();
  }

 private:
  OneFileStream& stream_;
  std::size_t offset_ = 0;
  std::size_t calls_ = 0;
};

}  // namespace

Error OneFileImporter::import(
    const Context&, const std::function<Error(snapshot::ImportRecord)>& sink) {
  const auto now = std::chrono::system_clock::now();
  snapshot::ImportRecord root;
  root.path = "/";
  root.info = {"/", S_IFDIR | 0755, 0, now};
  root.open = [] { return Expected<std::unique_ptr<ReadCloser>>(nullptr); };
  if (Error err = sink(std::move(root))) return err;
  snapshot::ImportRecord file;
  file.path = path_;
  file.info = {path_, S_IFREG | 0644, 0, now};
  OneFileStream* stream = &stream_;
  file.open = [stream]() -> Expected<std::unique_ptr<ReadCloser>> {
    stream->opened = true;
    return std::unique_ptr<ReadCloser>(new MemoryStream(*stream));
  };
  return sink(std::move(file));
}

std::string dumpLikeBytes(std::size_t size, unsigned seed) {
  static const char* const kWords[] = {
      "alpha",     "task",       "flow",   "run",   "state",
      "COMPLETED", "FAILED",     "worker", "queue", "neo4j",
      "prefect",   "deployment", "\\N",    "NULL"};
  std::mt19937_64 generator(seed);
  std::string out;
  out.reserve(size + 128);
  while (out.size() < size) {
    out += std::to_string(generator());
    out += '\t';
    out += kWords[generator() % std::size(kWords)];
    out += '\t';
    out += std::to_string(generator() % 100000);
    out += '\t';
    out += kWords[generator() % std::size(kWords)];
    out += '\n';
  }
  out.resize(size);
  return out;
}

}  // namespace korvalen::testing
