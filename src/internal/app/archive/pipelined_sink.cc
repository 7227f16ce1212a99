/*
 * Implements the handoff between the producer and the worker. write() fills current_, and
 * handOver() moves each full chunk into queue_. The worker started by start() takes chunks with
 * takeChunk(), passes them to consume_ outside the lock and returns the emptied strings to spare_
 * for reuse. All shared state sits under mutex_, and changed_ is notified for every change either
 * side waits on. stop() sets closing_, joins the worker once it has drained the queue or failed,
 * and sets stopped_ so that later calls just return error_.
 */
#include "archive/pipelined_sink.h"

#include <algorithm>
#include <system_error>

namespace korvalen {

Expected<std::unique_ptr<PipelinedSink>> PipelinedSink::start(
    Consumer consume, std::size_t chunkSize, std::size_t maxQueuedChunks) {
  // Clamping to 1 keeps write() from looping forever on a zero chunk size.
  std::unique_ptr<PipelinedSink> sink(
      new PipelinedSink(std::move(consume), std::max<std::size_t>(chunkSize, 1),
                        std::max<std::size_t>(maxQueuedChunks, 1)));
  try {
    sink->worker_ = std::thread([raw = sink.get()] { raw->work(); });
  } catch (const std::system_error& e) {
    return errorf("failed to start worker thread: {}", e.what());
  }
  return sink;
}

PipelinedSink::PipelinedSink(Consumer consume, std::size_t chunkSize,
                             std::size_t maxQueuedChunks)
    : consume_(std::move(consume)),
      chunkSize_(chunkSize),
      maxQueuedChunks_(maxQueuedChunks) {
  current_.reserve(chunkSize_);
}

// The result was already returned by close(), or nobody is left to take
// it on this abandoning path.
PipelinedSink::~PipelinedSink() {
  consumeError(stop());
}

Error PipelinedSink::write(std::string_view data) {
  while (!data.empty()) {
    // With chunkSize 4, three bytes buffered and "abcdefgh" written, one byte completes a chunk,
    // four more fill the next, and three stay in current_.
    const std::size_t room = chunkSize_ - current_.size();
    const std::size_t taken = std::min(room, data.size());
    current_.append(data.substr(0, taken));
    data.remove_prefix(taken);
    if (current_.size() == chunkSize_) {
      if (Error err = handOver()) return err;
    }
  }
  std::lock_guard lock(mutex_);
  return error_;
}

Error PipelinedSink::close() {
  if (!current_.empty()) {
    if (Error err = handOver()) return err;
  }
  return stop();
}

// Queues the current chunk, waiting while the queue is full, and continues
// with a recycled buffer.
Error PipelinedSink::handOver() {
  std::unique_lock lock(mutex_);
  // Waking on error_ as well keeps the producer from blocking forever on a full queue once the
  // worker has quit.
  changed_.wait(lock,
                [this] { return error_ || queue_.size() < maxQueuedChunks_; });
  if (error_) return error_;
  queue_.push_back(std::move(current_));
  if (!spare_.empty()) {
    current_ = std::move(spare_.back());
    spare_.pop_back();
  } else {
    current_ = std::string();
    current_.reserve(chunkSize_);
  }
  // A recycled string still holds bytes already consumed; clear() empties it but keeps its
  // capacity.
  current_.clear();
  changed_.notify_all();
  return Error();
}

Error PipelinedSink::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return error_;
    closing_ = true;
    changed_.notify_all();
  }
  // The join happens outside the lock because the worker needs mutex_ to finish.
  if (worker_.joinable()) worker_.join();
  std::lock_guard lock(mutex_);
  stopped_ = true;
  return error_;
}

void PipelinedSink::work() {
  std::string chunk;
  while (takeChunk(chunk)) {
    Error err = consume_(chunk);
    if (err) {
      std::lock_guard lock(mutex_);
      error_ = err;
      changed_.notify_all();
      return;
    }
    recycle(std::move(chunk));
  }
}

// Waits for the next chunk; false once the producer has closed and the
// queue is empty.
bool PipelinedSink::takeChunk(std::string& chunk) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return closing_ || !queue_.empty(); });
  if (queue_.empty()) return false;
  chunk = std::move(queue_.front());
  queue_.pop_front();
  changed_.notify_all();
  return true;
}

void PipelinedSink::recycle(std::string chunk) {
  std::lock_guard lock(mutex_);
  spare_.push_back(std::move(chunk));
}

}  // namespace korvalen
