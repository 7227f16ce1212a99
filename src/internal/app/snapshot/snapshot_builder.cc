#include "snapshot/snapshot_builder.h"

#include <sys/stat.h>

#include <cstring>
#include <deque>

#include "core/path_component.h"
#include "snapshot/blake3.h"
#include "snapshot/chunk_list.h"
#include "snapshot/chunk_pipeline.h"
#include "snapshot/fastcdc.h"
#include "snapshot/store/random_bytes.h"

namespace korvalen::snapshot {
namespace {

// How much one read of a stream asks for, beyond the largest chunk the
// buffer must be able to hold whole.
constexpr std::size_t kReadSize = 1 << 20;

// A path in a snapshot: "/" or "/" followed by components that could each
// be one file name, so that a restore can never be steered out of its
// target directory.
Error checkSnapshotPath(const std::string& path) {
  if (!path.starts_with("/")) {
    return errorf("invalid path {} in a snapshot: not absolute", path);
  }
  if (path == "/") return Error();
  std::size_t start = 1;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    if (Error err = checkPathComponent(path.substr(start, slash - start))) {
      return wrapError(err, "invalid path in a snapshot");
    }
    if (slash == std::string::npos) return Error();
    start = slash + 1;
  }
}

class Builder final : public SnapshotBuilder {
 public:
  Builder(std::shared_ptr<RepositoryState> repository, SnapshotOptions options,
          Digest id)
      : repository_(std::move(repository)), options_(std::move(options)) {
    header_.id = id;
    header_.name = options_.name;
    header_.tags = options_.tags;
    header_.hostname = repository_->engine.hostname;
  }

  Error backup(const Context& ctx, Importer& importer) override {
    if (state_ != State::New) {
      return makeError("a snapshot builder backs up one source only");
    }
    state_ = State::Failed;
    header_.time = std::chrono::system_clock::now();
    header_.importerType = importer.type();
    header_.importerOrigin = importer.origin();
    root_ = importer.root();
    if (Error err = repository_->syncIndex(ctx)) return err;

    ChunkPipeline pipeline(
        *repository_, ctx,
        std::clamp(repository_->engine.maxConcurrency, 1, 16));
    if (Error err = pipeline.start()) return err;
    Error imported = importer.import(ctx, [&](ImportRecord record) -> Error {
      if (Error err = checkSnapshotPath(record.path)) return err;
      SnapshotFile file;
      file.path = record.path;
      file.info = record.info;
      // A record that names no file type (only permission bits) is a
      // file: that is what an importer of one stream means.
      if ((record.info.mode & S_IFMT) == 0) file.info.mode |= S_IFREG;
      if (S_ISREG(file.info.mode)) {
        if (Error err = readFile(ctx, record, pipeline, file)) return err;
      } else if (!S_ISDIR(file.info.mode)) {
        return errorf("{}: only directories and regular files can be stored",
                      record.path);
      }
      files_.push_back(std::move(file));
      return Error();
    });
    // The importer releases what it holds on every way out; its failure
    // fails the backup as a stream's would.
    Error released = importer.close(ctx);
    if (!imported && released) {
      imported = wrapError(released, "failed to close the importer");
    } else {
      consumeError(std::move(released));
    }
    if (imported) {
      // A failed stage of the pipeline is the cause of a stopped import.
      if (Error cause = pipeline.stop()) {
        consumeError(std::move(imported));
        return cause;
      }
      return imported;
    }
    if (Error err = pipeline.finish()) return err;
    header_.storedSize += pipeline.storedBytes();
    state_ = State::BackedUp;
    return Error();
  }

  Error commit(const Context& ctx) override {
    if (state_ != State::BackedUp) {
      return makeError("nothing to commit: the backup did not complete");
    }
    // The packs, their index objects and the chunk lists are stored.
    SnapshotStore& store = *repository_->store;
    SnapshotObject snapshot{header_, root_, std::move(files_)};
    const std::string bytes = encodeSnapshotObject(snapshot);
    // Written last and only once: from here on the snapshot is visible.
    if (Error err = store.create(ctx, snapshotObjectName(header_.id), bytes)) {
      state_ = State::Failed;
      return wrapError(err, "failed to store the snapshot");
    }
    state_ = State::Committed;
    return Error();
  }

  const SnapshotHeader& header() const override { return header_; }

 private:
  enum class State { New, Failed, BackedUp, Committed };

  Error readFile(const Context& ctx, ImportRecord& record,
                 ChunkPipeline& pipeline, SnapshotFile& file) {
    if (!record.open) return Error();
    Expected<std::unique_ptr<ReadCloser>> opened = record.open();
    if (!opened) return wrapf(opened.error(), "failed to open {}", record.path);
    if (!*opened) return Error();
    ReadCloser& stream = **opened;
    Error read = streamChunks(ctx, stream, pipeline, file);
    Error closed = stream.close();
    if (read) {
      consumeError(std::move(closed));
      return wrapf(read, "failed to read {}", record.path);
    }
    return wrapf(closed, "failed to read {}", record.path);
  }

  // Stores the digests in `chunks`, all filled in once the pipeline is
  // drained, as one chunk list of `file`.
  Error storeChunkList(const Context& ctx, ChunkPipeline& pipeline,
                       std::deque<Digest>& chunks, SnapshotFile& file) {
    if (!pipeline.drain()) return makeError("the backup pipeline stopped");
    const std::string bytes =
        encodeChunkList(std::vector<Digest>(chunks.begin(), chunks.end()));
    const Digest list = blake3(bytes.data(), bytes.size());
    // Named by its content: a list already there is this one.
    Error err =
        repository_->store->create(ctx, chunkListObjectName(list), bytes);
    if (err && !isError(err, errObjectExists())) {
      return wrapError(err, "failed to store a chunk list");
    }
    if (!err) header_.storedSize += bytes.size();
    file.chunkLists.push_back(list);
    file.chunkCount += chunks.size();
    chunks.clear();
    return Error();
  }

  Error streamChunks(const Context& ctx, Reader& stream,
                     ChunkPipeline& pipeline, SnapshotFile& file) {
    std::deque<Digest>& chunks = listDigests_;
    FastCdc chunker(chunkSizesOf(repository_->config));
    std::vector<std::uint8_t> buffer(chunker.sizes().max + kReadSize);
    std::size_t start = 0;
    std::size_t end = 0;
    bool atEnd = false;
    for (;;) {
      while (start < end || atEnd) {
        const std::size_t cut =
            chunker.nextCut(buffer.data() + start, end - start, atEnd);
        if (cut == 0) break;
        Digest& slot = chunks.emplace_back();
        if (!pipeline.submit(
                std::string(
                    reinterpret_cast<const char*>(buffer.data() + start), cut),
                &slot)) {
          // The pipeline's own failure is the one reported.
          return makeError("the backup pipeline stopped");
        }
        header_.logicalSize += cut;
        start += cut;
        if (chunks.size() == kChunkListLength) {
          if (Error err = storeChunkList(ctx, pipeline, chunks, file)) {
            return err;
          }
        }
      }
      if (atEnd) {
        if (chunks.empty()) return Error();
        return storeChunkList(ctx, pipeline, chunks, file);
      }
      if (start > 0) {
        std::memmove(buffer.data(), buffer.data() + start, end - start);
        end -= start;
        start = 0;
      }
      if (Error err = ctx.err()) return err;
      Expected<std::size_t> got = stream.read(
          reinterpret_cast<char*>(buffer.data() + end), buffer.size() - end);
      if (!got) return got.error();
      if (*got == 0) {
        atEnd = true;
      } else {
        end += *got;
      }
    }
  }

  std::shared_ptr<RepositoryState> repository_;
  SnapshotOptions options_;
  SnapshotHeader header_;
  std::string root_;
  State state_ = State::New;
  std::vector<SnapshotFile> files_;
  // The digests of the chunk list being gathered, filled in by the
  // workers; a deque keeps each where it is while more are added. A
  // member, so that it outlives the workers also when a read fails.
  std::deque<Digest> listDigests_;
};

}  // namespace

Expected<std::unique_ptr<SnapshotBuilder>> makeSnapshotBuilder(
    std::shared_ptr<RepositoryState> repository,
    const SnapshotOptions& options) {
  Digest id{};
  if (Error err = fillRandom(id.data(), id.size())) {
    return wrapError(err, "failed to draw a snapshot identifier");
  }
  return std::unique_ptr<SnapshotBuilder>(
      new Builder(std::move(repository), options, id));
}

}  // namespace korvalen::snapshot
