/*
 * Tests PipeChannel on a real pipe whose write end is held open, so a read blocks until close or
 * abandon ends it. close makes the read fail with errReaderClosed, abandon makes it report the end
 * of the stream, and close may be called twice.
 */
#include "exec/pipe_reader.h"

#include <gtest/gtest.h>

#include <thread>

#include "exec/os_pipe.h"

namespace korvalen {
namespace pipe_reader_test {

using namespace std::chrono_literals;

struct OpenPipe {
  std::shared_ptr<PipeChannel> channel;
  UniqueFd writeEnd;  // held open, so reads block
};

OpenPipe openPipe() {
  Expected<PipeEnds> ends = makePipe();
  EXPECT_TRUE(ends.ok());
  auto channel = PipeChannel::open(std::move(ends->readEnd));
  EXPECT_TRUE(channel.ok());
  return OpenPipe{*channel, std::move(ends->writeEnd)};
}

// Ends a read blocked in another thread with close() or abandon(), and
// checks what the blocked read reports.
TEST(PipeChannelTest, BlockedReadEndsOnCloseOrAbandon) {
  struct Case {
    const char* label;
    std::function<void(PipeChannel&)> end;
    bool ok;
  };
  const Case cases[] = {
      {"close", [](PipeChannel& c) { EXPECT_FALSE(c.close()); }, false},
      {"abandon", [](PipeChannel& c) { c.abandon(); }, true},
  };
  for (const Case& c : cases) {
    OpenPipe pipe = openPipe();
    // Starts at 99, so a read that never ran cannot look like the end of the stream.
    Expected<std::size_t> result = std::size_t{99};
    std::thread reader([&] {
      char byte;
      result = pipe.channel->read(&byte, 1);
    });
    // Gives the reader thread time to block in poll before the channel is ended; the outcome
    // checked is the same if the read has not yet begun, since read checks the flags first.
    std::this_thread::sleep_for(50ms);
    c.end(*pipe.channel);
    reader.join();
    EXPECT_EQ(result.ok(), c.ok) << c.label;
    if (c.ok) {
      EXPECT_EQ(*result, 0u) << c.label << ": end of stream";
    } else {
      EXPECT_EQ(result.error(), errReaderClosed()) << c.label;
    }
  }
}

TEST(PipeChannelTest, CloseIsIdempotentAndLaterReadsFail) {
  OpenPipe pipe = openPipe();
  EXPECT_FALSE(pipe.channel->close());
  EXPECT_FALSE(pipe.channel->close());
  char byte;
  EXPECT_EQ(pipe.channel->read(&byte, 1).error(), errReaderClosed());
}

}  // namespace pipe_reader_test
}  // namespace korvalen
