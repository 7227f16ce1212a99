/*
 * Runs the worker pool behind ChunkPipeline. submit() queues chunks under mutex_ and changed_, and
 * each worker takes one chunk at a time and hashes it. The worker skips the chunk when this backup
 * or the repository already has it, and otherwise compresses it into the shared open pack. A
 * worker that fills the pack swaps in a fresh one and stores the full one under storeMutex_, which
 * also batches stored packs into index objects. finish() joins the workers and writes out the last
 * pack and index; the first error in any worker stops them all through failed_.
 */
#include "snapshot/chunk_pipeline.h"

#include <utility>

#include "core/log.h"
#include "core/thread_start.h"
#include "snapshot/blake3.h"
#include "snapshot/chunk_codec.h"

namespace korvalen::snapshot {

ChunkPipeline::ChunkPipeline(RepositoryState& repository, Context ctx,
                             int workers)
    : repository_(repository),
      ctx_(std::move(ctx)),
      capacity_(static_cast<std::size_t>(std::max(workers, 1))),
      workerCount_(std::max(workers, 1)) {}

ChunkPipeline::~ChunkPipeline() {
  consumeError(stop());
}

Error ChunkPipeline::stop() {
  Error own;
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    // A failure recorded earlier is returned. Otherwise a placeholder failure makes the workers
    // quit at once and makes submit()/drain() return false; it is consumed, so stop() still
    // reports success.
    if (failed_) {
      own = failure_;
    } else {
      failed_ = true;
      failure_ = makeError("the backup was abandoned");
      consumeError(failure_);
    }
  }
  changed_.notify_all();
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
  return own;
}

Error ChunkPipeline::start() {
  for (int i = 0; i < workerCount_; ++i) {
    Expected<std::thread> thread = startThread([this] { work(); });
    if (!thread) {
      // Fewer workers only make the backup slower; none makes it impossible.
      if (!threads_.empty()) {
        consumeError(thread.error());
        break;
      }
      return wrapError(thread.error(), "failed to start a backup worker");
    }
    threads_.push_back(std::move(*thread));
  }
  return Error();
}

void ChunkPipeline::fail(Error err) {
  {
    std::lock_guard lock(mutex_);
    // Only the first failure is kept; later ones are consumed.
    if (failed_) {
      consumeError(std::move(err));
    } else {
      failed_ = true;
      failure_ = std::move(err);
    }
  }
  changed_.notify_all();
}

bool ChunkPipeline::submit(std::string chunk, Digest* digest) {
  std::unique_lock lock(mutex_);
  // Blocks while the queue holds `workers` chunks; the notify after pushing wakes an idle worker.
  changed_.wait(lock, [this] { return failed_ || queue_.size() < capacity_; });
  if (failed_) return false;
  queue_.push_back(Job{std::move(chunk), digest});
  lock.unlock();
  changed_.notify_all();
  return true;
}

bool ChunkPipeline::drain() {
  std::unique_lock lock(mutex_);
  // busy_ rises in the same locked step that pops a job. An empty queue with busy_ at 0 therefore
  // means every digest is written and any pack that filled has been stored.
  changed_.wait(lock,
                [this] { return failed_ || (queue_.empty() && busy_ == 0); });
  return !failed_;
}

void ChunkPipeline::work() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock,
                    [this] { return failed_ || closing_ || !queue_.empty(); });
      // A failure ends the worker even with chunks still queued; closing alone ends it only once
      // the queue is empty.
      if (failed_) return;
      if (queue_.empty()) return;  // closing and drained
      job = std::move(queue_.front());
      queue_.pop_front();
      busy_++;
    }
    // Wakes a submit() that is waiting for room.
    changed_.notify_all();
    Error err = process(job);
    {
      std::lock_guard lock(mutex_);
      busy_--;
    }
    changed_.notify_all();
    if (err) {
      fail(std::move(err));
      return;
    }
  }
}

Error ChunkPipeline::process(Job& job) {
  if (Error err = ctx_.err()) return err;
  // The digest is written before the duplicate checks, so a skipped chunk still gets it.
  const Digest digest = blake3(job.data.data(), job.data.size());
  *job.digest = digest;
  {
    std::lock_guard lock(mutex_);
    if (seen_.count(digest) != 0) return Error();
  }
  // Asked without mutex_, so the other workers keep going during the lookup.
  Expected<std::optional<ChunkLocation>> known = repository_.locate(digest);
  if (!known) return known.error();
  if (*known) return Error();
  {
    std::lock_guard lock(mutex_);
    // Another worker may have taken the same chunk meanwhile.
    if (!seen_.insert(digest).second) return Error();
  }
  Expected<std::string> frame =
      compressChunk(job.data, repository_.config.compressionLevel);
  if (!frame) return frame.error();
  // The raw bytes are freed before the pack step, which may block storing a pack, so a waiting
  // worker holds only the compressed frame.
  const auto rawLength = static_cast<std::uint32_t>(job.data.size());
  job.data.clear();
  job.data.shrink_to_fit();
  std::optional<PackBuilder> full;
  {
    std::lock_guard lock(mutex_);
    pack_.add(digest, *frame, rawLength);
    // Reaching the target swaps in an empty builder, reusing a stored pack's buffer when one is
    // spare, so only this worker holds the full pack.
    if (pack_.size() >= repository_.config.packTargetSize) {
      full =
          std::exchange(pack_, PackBuilder(repository_.config.packTargetSize));
      if (!spareBuffers_.empty()) {
        pack_.adoptBuffer(std::move(spareBuffers_.back()));
        spareBuffers_.pop_back();
      }
    }
  }
  // Hashed and stored outside the lock: the other workers go on filling
  // the next pack meanwhile.
  if (full) return storePack(full->finish());
  return Error();
}

Error ChunkPipeline::storePack(PackBuilder::Finished pack) {
  // Serializes stores, so unindexed_ and storedBytes_ need no other lock; mutex_ is taken only
  // inside it, never the reverse.
  std::lock_guard lock(storeMutex_);
  if (Error err = ctx_.err()) return err;
  const std::string name = packObjectName(pack.digest);
  if (Error err = repository_.store->put(ctx_, name, pack.bytes)) {
    return wrapError(err, "failed to store a pack");
  }
  storedBytes_ += pack.bytes.size();
  unindexed_.push_back({pack.digest, std::move(pack.entries)});
  {
    std::lock_guard spare(mutex_);
    // At most one spare buffer per worker is kept.
    if (spareBuffers_.size() < static_cast<std::size_t>(workerCount_)) {
      spareBuffers_.push_back(std::move(pack.bytes));
    }
  }
  // On the 32nd stored pack, for example, one index object names all 32 packs.
  if (unindexed_.size() >= kPacksPerIndex) return storeIndex();
  return Error();
}

Error ChunkPipeline::storeIndex() {
  if (unindexed_.empty()) return Error();
  // Only packs already stored are named: every entry of an index object
  // points at data that is there.
  const std::string index = encodeIndexObject(unindexed_);
  const std::string name = indexObjectName(index);
  if (Error err = repository_.store->put(ctx_, name, index)) {
    return wrapError(err, "failed to store the index");
  }
  storedBytes_ += index.size();
  if (Error err = repository_.cache->addIndex(name, unindexed_)) {
    // The chunks stay in seen_; the next sync takes the index object in.
    log::debug("Failed to add an index to the chunk cache", {{"error", err}});
  } else {
    std::lock_guard lock(mutex_);
    for (const IndexedPack& pack : unindexed_) {
      // Once the cache holds these entries, seen_ drops them, so it grows only with packs not yet
      // in the cache.
      for (const PackEntry& entry : pack.entries) seen_.erase(entry.chunk);
    }
  }
  unindexed_.clear();
  return Error();
}

Error ChunkPipeline::finish() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
  // Workers see closing_ and leave once the queue is empty, unless a failure ends them sooner.
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
  {
    std::lock_guard lock(mutex_);
    if (failed_) {
      Error err = failure_;
      return err;
    }
  }
  if (Error err = ctx_.err()) return err;
  Error err;
  // Stores the last, partly filled pack. When that pack is the 32nd, storePack writes the index
  // itself, and storeIndex below then finds nothing to do.
  if (!pack_.empty()) err = storePack(pack_.finish());
  if (!err) {
    std::lock_guard lock(storeMutex_);
    err = storeIndex();
  }
  if (err) {
    std::lock_guard lock(mutex_);
    // Recorded so that stop(), called by the destructor, returns this failure too.
    failed_ = true;
    failure_ = err;
    return err;
  }
  return Error();
}

}  // namespace korvalen::snapshot
