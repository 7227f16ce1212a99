// A byte sink whose consumer runs on its own thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/error.h"

namespace korvalen {

// Collects written bytes into chunks and hands full chunks to `consume` on
// a worker thread, so that producing the bytes and consuming them overlap
// on two cores. At most `maxQueuedChunks` chunks wait at a time; a writer
// that gets ahead blocks, so memory stays bounded by about
// (maxQueuedChunks + 2) * chunkSize.
//
// write() and close() belong to one producer thread. The consumer's first
// error is returned, unchanged, by the next write() or by close(); after it
// nothing more is consumed.
class PipelinedSink {
 public:
  using Consumer = std::function<Error(std::string_view)>;

  static Expected<std::unique_ptr<PipelinedSink>> start(
      Consumer consume, std::size_t chunkSize, std::size_t maxQueuedChunks);

  // Joins the worker; bytes not yet handed over by close() are dropped.
  ~PipelinedSink();
  PipelinedSink(const PipelinedSink&) = delete;
  PipelinedSink& operator=(const PipelinedSink&) = delete;

  Error write(std::string_view data);

  // Hands over the last partial chunk, waits until everything has been
  // consumed and returns the consumer's first error, if any.
  Error close();

 private:
  PipelinedSink(Consumer consume, std::size_t chunkSize,
                std::size_t maxQueuedChunks);
  Error handOver();
  Error stop();
  void work();
  bool takeChunk(std::string& chunk);
  void recycle(std::string chunk);

  const Consumer consume_;
  const std::size_t chunkSize_;
  const std::size_t maxQueuedChunks_;
  std::string current_;  // producer side, being filled

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> queue_;
  std::vector<std::string> spare_;
  bool closing_ = false;
  bool stopped_ = false;
  Error error_;
  std::thread worker_;
};

}  // namespace korvalen
