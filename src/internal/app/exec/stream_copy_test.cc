/*
 * Drives copyStreamToLog with a reader that hands out a fixed list of chunks and then fails. The
 * kept copy, the logged lines and the single warning are then checked.
 */
#include "exec/stream_copy.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/log_capture.h"

namespace korvalen {
namespace stream_copy_test {

// Hands out its chunks, then fails.
class FailingReader : public Reader {
 public:
  explicit FailingReader(std::vector<std::string> chunks)
      : chunks_(std::move(chunks)) {}
  Expected<std::size_t> read(char* buffer, std::size_t size) override {
    // Once the chunks run out, every read fails; it never returns 0, so the copy can only end
    // through the error path.
    if (next_ == chunks_.size())
      return makeError("read |0: input/output error");
    const std::string& chunk = chunks_[next_++];
    // A chunk longer than the buffer would be cut short; the chunks here are far below 32 KiB.
    const std::size_t n = std::min(size, chunk.size());
    std::memcpy(buffer, chunk.data(), n);
    return n;
  }

 private:
  std::vector<std::string> chunks_;
  std::size_t next_ = 0;
};

TEST(CopyStreamToLogTest, ReadFailureIsAWarningAndThePartialLineIsKept) {
  testing::LogCapture capture;
  // "tw" and "o-and-a-half" must join into one line, and that line has no newline, so only the
  // flush after the failure emits it.
  FailingReader source({"one\ntw", "o-and-a-half"});
  std::string kept;
  std::vector<std::string> lines;
  LineLogger logger([&](std::string_view line) { lines.emplace_back(line); });
  copyStreamToLog(
      source, [&](std::string_view chunk) { kept.append(chunk); }, logger,
      "failed reading command stdout");
  EXPECT_EQ(kept, "one\ntwo-and-a-half");
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two-and-a-half"}));
  auto logged = capture.lines();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0]["level"], "warning");
  EXPECT_EQ(logged[0]["msg"], "failed reading command stdout");
  EXPECT_EQ(logged[0]["error"], "read |0: input/output error");
}

}  // namespace stream_copy_test
}  // namespace korvalen
