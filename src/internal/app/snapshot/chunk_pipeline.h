// The stage of a backup after the chunker: each chunk is hashed, looked
// up in the index, and when new compressed and added to a pack; a full
// pack is stored, and every kPacksPerIndex stored packs (and the last
// ones at the end) are named in an index object and taken into the
// cache. Up to `workers` threads do this side by side behind a
// queue of `workers` chunks, so what a backup holds in memory is bounded
// by the chunk size, the worker count and the pack size, never by the
// length of a stream.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "snapshot/pack_format.h"
#include "snapshot/repository_state.h"

namespace korvalen::snapshot {

class ChunkPipeline {
 public:
  // Precondition: `repository` outlives the pipeline.
  ChunkPipeline(RepositoryState& repository, Context ctx, int workers);
  ~ChunkPipeline();
  ChunkPipeline(const ChunkPipeline&) = delete;
  ChunkPipeline& operator=(const ChunkPipeline&) = delete;

  Error start();
  // Queues one chunk, waiting while the queue is full; its digest is
  // written to `*digest` once known (`digest` must stay valid until
  // finish()). False once the pipeline has failed: finish() says why.
  bool submit(std::string chunk, Digest* digest);
  // Waits until every chunk submitted so far is processed (its digest
  // written). False once the pipeline has failed.
  bool drain();
  // Waits for every queued chunk, stores the last pack, and returns the
  // first failure of any stage.
  Error finish();
  // Stops the workers without storing what waits, and returns the
  // pipeline's own failure if it had one (success otherwise).
  Error stop();

  // After a successful finish(): the bytes of the packs and index objects
  // stored.
  std::uint64_t storedBytes() const { return storedBytes_; }

  // An index object names this many packs at most (some 150,000 chunks,
  // a few MiB), so that no index object, and no list of this backup's
  // new chunks in memory, grows with the length of a stream.
  static constexpr std::size_t kPacksPerIndex = 32;

 private:
  struct Job {
    std::string data;
    Digest* digest = nullptr;
  };
  void work();
  Error process(Job& job);
  Error storePack(PackBuilder::Finished pack);
  // Stores the index object of the packs stored and not yet indexed, and
  // takes it into the cache. Called holding storeMutex_.
  Error storeIndex();
  void fail(Error err);

  RepositoryState& repository_;
  Context ctx_;
  const std::size_t capacity_;
  const int workerCount_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> queue_;
  bool closing_ = false;
  int busy_ = 0;  // workers processing a chunk
  bool failed_ = false;
  Error failure_;
  // Chunks of this backup packed or being packed and not yet in the
  // cache.
  std::set<Digest> seen_;
  PackBuilder pack_{repository_.config.packTargetSize};
  // Buffers of stored packs, for the next packs.
  std::vector<std::string> spareBuffers_;

  // One pack is stored at a time, so at most one full pack waits.
  std::mutex storeMutex_;
  std::vector<IndexedPack> unindexed_;
  std::uint64_t storedBytes_ = 0;

  std::vector<std::thread> threads_;
};

}  // namespace korvalen::snapshot
