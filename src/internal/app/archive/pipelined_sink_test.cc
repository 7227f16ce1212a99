/*
 * Exercises PipelinedSink with in-memory consumers. The cases cover byte order across chunk and
 * queue sizes, a consumer error reaching the producer unchanged, repeated close, close with
 * nothing written, and destruction without close.
 */
#include "archive/pipelined_sink.h"

#include <gtest/gtest.h>

#include <random>

namespace korvalen {
namespace pipelined_sink_test {

// EXPECT is used rather than ASSERT because gtest's ASSERT macros only work in functions returning
// void.
std::unique_ptr<PipelinedSink> startSink(PipelinedSink::Consumer consume,
                                         std::size_t chunkSize,
                                         std::size_t queued) {
  auto sink = PipelinedSink::start(std::move(consume), chunkSize, queued);
  EXPECT_TRUE(sink) << sink.error().message();
  return std::move(sink).value();
}

struct ChunkingCase {
  std::size_t chunkSize;
  std::size_t queued;
};

TEST(PipelinedSinkTest, DeliversEveryByteInOrder) {
  std::mt19937 engine(5);
  std::string input;
  for (int i = 0; i < 200000; ++i) input += static_cast<char>(engine());
  // Chunk 1 with queue 1 forces a handoff per byte. A chunk of 1 << 20 exceeds the 200000-byte
  // input, so everything arrives in the one partial chunk that close() hands over.
  for (ChunkingCase c : {ChunkingCase{1, 1}, ChunkingCase{7, 2},
                         ChunkingCase{4096, 4}, ChunkingCase{1 << 20, 4}}) {
    std::string output;
    std::size_t largest = 0;
    auto sink = startSink(
        [&](std::string_view chunk) {
          output.append(chunk);
          largest = std::max(largest, chunk.size());
          return Error();
        },
        c.chunkSize, c.queued);
    for (std::size_t at = 0; at < input.size();) {
      // Write sizes are random below 5000, zero included, and clipped so that the last write ends
      // at the end of the input.
      const std::size_t size =
          std::min<std::size_t>(engine() % 5000, input.size() - at);
      ASSERT_FALSE(sink->write(std::string_view(input).substr(at, size)));
      at += size;
    }
    ASSERT_FALSE(sink->close());
    EXPECT_TRUE(output == input) << c.chunkSize;
    EXPECT_LE(largest, c.chunkSize);
  }
}

TEST(PipelinedSinkTest, ConsumerErrorReachesTheProducerUnchanged) {
  const Error full = makeError("write x: no space left on device");
  int consumed = 0;
  auto sink = startSink(
      [&](std::string_view) {
        ++consumed;
        return full;
      },
      16, 2);
  Error seen;
  // The producer keeps writing until the failure comes back; it must not
  // block on the full queue once the consumer has stopped.
  for (int i = 0; i < 1000 && !seen; ++i)
    seen = sink->write(std::string(64, 'x'));
  // Each 64-byte write fills four 16-byte chunks. The worker fails on the first chunk and stops,
  // so consumed ends at 1, and a later write() sees the stored error.
  EXPECT_EQ(seen, full);
  EXPECT_EQ(sink->close(), full);
  EXPECT_EQ(consumed, 1);
}

TEST(PipelinedSinkTest, ErrorDuringCloseIsReturned) {
  const Error full = makeError("write x: no space left on device");
  auto sink = startSink([&](std::string_view) { return full; }, 1024, 2);
  // The 23 bytes stay in the 1024-byte current_, so the consumer first runs during close().
  EXPECT_FALSE(sink->write("fits in the first chunk"));
  EXPECT_EQ(sink->close(), full);
  EXPECT_EQ(sink->close(), full) << "closing again repeats the result";
}

TEST(PipelinedSinkTest, NothingWrittenConsumesNothing) {
  int consumed = 0;
  auto sink = startSink(
      [&](std::string_view) {
        ++consumed;
        return Error();
      },
      8, 1);
  EXPECT_FALSE(sink->close());
  EXPECT_EQ(consumed, 0);
}

TEST(PipelinedSinkTest, DestroyingWithoutCloseJoinsTheWorker) {
  std::string output;
  {
    auto sink = startSink(
        [&](std::string_view chunk) {
          output.append(chunk);
          return Error();
        },
        4, 2);
    EXPECT_FALSE(sink->write("abcdefgh-partial"));
  }
  // The 16 bytes make four full 4-byte chunks. With at most two queued, write() returns only after
  // the worker has taken two, and stop() in the destructor still lets the worker consume whatever
  // was queued.
  EXPECT_EQ(output.substr(0, 8), "abcdefgh") << "handed-over chunks were used";
}

}  // namespace pipelined_sink_test
}  // namespace korvalen
