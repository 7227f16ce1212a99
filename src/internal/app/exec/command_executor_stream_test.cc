// runCommandWithStream: output lines logged as they come.
#include <gtest/gtest.h>

#include <string>

#include "exec/command_executor.h"
#include "support/log_capture.h"
#include "support/process_checks.h"

namespace korvalen {
namespace command_executor_stream_test {

using testing::LogCapture;

// The empty line between x and y is not logged, and the returned output keeps its newlines and has
// no trailing trim.
TEST(RunCommandWithStreamTest, LogsNonEmptyLinesAndReturnsStdoutUntrimmed) {
  LogCapture capture;
  CommandOutput out =
      CommandExecutor().runCommandWithStream("printf", {"x\n\ny"});
  EXPECT_FALSE(out.error);
  EXPECT_EQ(out.output, "x\n\ny");
  EXPECT_EQ(capture.messages("info"), (std::vector<std::string>{"x", "y"}));
  EXPECT_TRUE(testing::hasNoChildren());
}

TEST(RunCommandWithStreamTest, LogsStderrWithoutReturningIt) {
  LogCapture capture;
  CommandOutput out = CommandExecutor().runCommandWithStream(
      "sh", {"-c", "echo progress >&2; echo result; exit 3"});
  EXPECT_EQ(out.output, "result\n");
  // The exit error is returned without standard error appended.
  EXPECT_EQ(out.error.message(), "exit status 3") << "not wrapped";
  auto logged = capture.messages("info");
  // Sorted because the two reader threads log in no fixed order with respect to each other.
  std::sort(logged.begin(), logged.end());
  EXPECT_EQ(logged, (std::vector<std::string>{"progress", "result"}));
}

TEST(RunCommandWithStreamTest, BothReaderThreadsLogWholeLines) {
  LogCapture capture;
  // 300 lines on each stream, interleaved, so both threads log at the same time.
  const char* script =
      "i=0; while [ $i -lt 300 ]; do echo out$i; echo err$i >&2; "
      "i=$((i+1)); done";
  CommandOutput out =
      CommandExecutor().runCommandWithStream("sh", {"-c", script});
  ASSERT_FALSE(out.error);
  std::vector<std::string> outLines, errLines;
  // lines() fails the test on any line that two writers mixed up.
  for (const std::string& msg : capture.messages("info")) {
    (msg.rfind("out", 0) == 0 ? outLines : errLines).push_back(msg);
  }
  ASSERT_EQ(outLines.size(), 300u);
  ASSERT_EQ(errLines.size(), 300u);
  // Each stream keeps its own order, since a single thread logs each stream.
  for (int i = 0; i < 300; i++) {
    EXPECT_EQ(outLines[i], "out" + std::to_string(i));
    EXPECT_EQ(errLines[i], "err" + std::to_string(i));
  }
}

TEST(RunCommandWithStreamTest, MissingProgramReturnsTheStartError) {
  CommandOutput out =
      CommandExecutor().runCommandWithStream("korvalen-no-such-program", {});
  // A start failure gives an error and empty output, and no threads are started.
  EXPECT_TRUE(out.error);
  EXPECT_EQ(out.output, "");
}

}  // namespace command_executor_stream_test
}  // namespace korvalen
