// Lines held per task and written as blocks, from several threads. Also
// built with ThreadSanitizer (the build's KORVALEN_TSAN option).
#include "core/log_buffer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/unique_fd.h"
#include "support/log_capture.h"

namespace korvalen::log {
namespace log_buffer_concurrency_test {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// The log in its text form, in memory.
class TextLog {
 public:
  TextLog() : fd_(::memfd_create("text-log", MFD_CLOEXEC)) {
    setOutputForTesting(fd_.get(), false);
  }
  ~TextLog() { resetForTesting(); }

  std::vector<std::string> lines() const {
    std::string text;
    char buffer[4096];
    off_t offset = 0;
    for (ssize_t n; (n = ::pread(fd_.get(), buffer, sizeof buffer, offset)) > 0;
         offset += n) {
      text.append(buffer, static_cast<std::size_t>(n));
    }
    std::vector<std::string> found;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1) {
      found.push_back(text.substr(start, end - start));
    }
    return found;
  }

 private:
  UniqueFd fd_;
};

TEST(LineBufferTest, HeldLinesCarryTheirOriginAndWaitForTheFlush) {
  TextLog output;
  LineBuffer buffer("logs:api\x1b[2J");
  {
    BufferedLines held(&buffer);
    info("one");
    warn("two", {{"k", "v"}});
  }
  info("unheld");
  EXPECT_THAT(output.lines(), ElementsAre(HasSubstr("msg=unheld")));
  buffer.flush();
  // The origin may come from a deployment: its controls are escaped.
  EXPECT_THAT(output.lines(),
              ElementsAre(HasSubstr("msg=unheld"),
                          StartsWith("[logs:api\\u001b[2J] time="),
                          StartsWith("[logs:api\\u001b[2J] time=")));
  EXPECT_THAT(output.lines()[2], HasSubstr("level=warning msg=two k=v"));
}

// A chatty task costs at most the limit: past it the held lines go out as
// a block of their own, none lost.
TEST(LineBufferTest, MemoryStaysBoundedAndNothingIsLost) {
  TextLog output;
  LineBuffer buffer("chatty", 300);
  BufferedLines held(&buffer);
  for (int i = 0; i < 21; ++i) info("line " + std::to_string(i));
  auto bytes = [](const std::vector<std::string>& lines) {
    std::size_t total = 0;
    for (const std::string& line : lines) total += line.size() + 1;
    return total;
  };
  const std::size_t writtenBeforeFlush = bytes(output.lines());
  EXPECT_GT(writtenBeforeFlush, 0u);
  buffer.flush();
  const std::vector<std::string> lines = output.lines();
  // What was held at the end never reached the limit.
  EXPECT_LT(bytes(lines) - writtenBeforeFlush, 300u);
  ASSERT_EQ(lines.size(), 21u);
  for (int i = 0; i < 21; ++i) {
    EXPECT_THAT(lines[i], HasSubstr("msg=\"line " + std::to_string(i) + "\""));
  }
}

TEST(LineBufferTest, JsonLinesNameTheOriginAsAMember) {
  testing::LogCapture capture;
  {
    LineBuffer buffer("metrics");
    BufferedLines held(&buffer);
    info("collected", {{"origin", "from a field"}});
  }
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["origin"], "metrics");
  EXPECT_EQ(lines[0]["fields.origin"], "from a field");
}

// Tasks on their own threads, each with helper threads logging into the
// same buffer (as a command's reader threads do), beside unheld lines:
// every task's lines arrive as one unbroken block.
TEST(LineBufferTest, BlocksOfThreadsSideBySideNeverInterleave) {
  testing::LogCapture capture;
  constexpr int kTasks = 4;
  constexpr int kHelpers = 2;
  constexpr int kLines = 50;
  std::vector<std::thread> tasks;
  for (int t = 0; t < kTasks; ++t) {
    tasks.emplace_back([t] {
      LineBuffer buffer("task" + std::to_string(t));
      BufferedLines held(&buffer);
      std::vector<std::thread> helpers;
      for (int h = 0; h < kHelpers; ++h) {
        helpers.emplace_back([&buffer, h] {
          BufferedLines helperHeld(&buffer);
          for (int i = 0; i < kLines; ++i) info("helper " + std::to_string(h));
        });
      }
      for (int i = 0; i < kLines; ++i) info("own");
      for (std::thread& helper : helpers) helper.join();
    });
  }
  for (int i = 0; i < kLines; ++i) info("unheld");
  for (std::thread& task : tasks) task.join();

  std::vector<std::string> originOrder;
  int held = 0;
  for (const auto& line : capture.lines()) {
    const std::string origin = line.value("origin", "");
    if (origin.empty()) continue;
    ++held;
    if (originOrder.empty() || originOrder.back() != origin) {
      originOrder.push_back(origin);
    }
  }
  EXPECT_EQ(held, kTasks * (kHelpers + 1) * kLines);
  std::sort(originOrder.begin(), originOrder.end());
  EXPECT_THAT(originOrder, ElementsAre("task0", "task1", "task2", "task3"));
}

}  // namespace log_buffer_concurrency_test
}  // namespace korvalen::log
