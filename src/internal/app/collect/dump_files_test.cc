/*
 * Tests the dump writing helpers against real files in a temporary directory. dumpFailurePath is
 * checked on extensions inside directory names and on names with several dots. renderDumpFailure
 * is checked for which sections appear and in what order. writeDumpFile is checked for the
 * trailing newline, masking before that newline, truncation and file mode. writeDumpFailure is
 * checked for where the report goes and for the dump's mask seeing each section on its own. Format
 * masks such as maskJSON and maskConfigPairs must still remove the secret when the report
 * surrounds their output.
 */
#include "collect/dump_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "mask/masking.h"
#include "support/test_files.h"

namespace korvalen {
namespace dump_files_test {

using ::testing::ElementsAre;
using testing::readTestFile;
using testing::TempDir;

TEST(DumpFailurePathTest, ReplacesTheExtensionOfTheLastElementOnly) {
  struct Case {
    const char* dump;
    const char* report;
  };
  // A dot before the last slash is ignored, so "a.b/c.d/queues.txt" keeps both directory dots;
  // only the last dot of the name counts, so "archive.tar.gz" becomes "archive.tar.err.txt".
  const Case cases[] = {
      {"x/status.txt", "x/status.err.txt"},
      {"x/dump", "x/dump.err.txt"},
      {"bundle.d/message-queue/dump", "bundle.d/message-queue/dump.err.txt"},
      {"a.b/c.d/queues.txt", "a.b/c.d/queues.err.txt"},
      {"x/archive.tar.gz", "x/archive.tar.err.txt"},
      {"status.txt", "status.err.txt"},
      {"dump", "dump.err.txt"},
      {"/abs/dir/env.json", "/abs/dir/env.err.txt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dumpFailurePath(c.dump), c.report) << c.dump;
  }
}

TEST(RenderDumpFailureTest, SectionsAppearOnlyForOutputThatExists) {
  struct Case {
    const char* name;
    const char* stdoutText;
    const char* stderrText;
    const char* report;
  };
  // Stderr always precedes stdout, each present section gets a blank line before its heading, and
  // with no output the report is only the command and error lines.
  const Case cases[] = {
      {"no output", "", "",
       "command: rabbitmqctl status\nerror: exit status 69\n"},
      {"stderr only", "", "Error: unable to perform an operation",
       "command: rabbitmqctl status\nerror: exit status 69\n"
       "\n--- stderr ---\nError: unable to perform an operation\n"},
      {"stdout only", "Status of node rabbit@mq ...", "",
       "command: rabbitmqctl status\nerror: exit status 69\n"
       "\n--- stdout ---\nStatus of node rabbit@mq ...\n"},
      {"both, stderr first", "partial", "boom",
       "command: rabbitmqctl status\nerror: exit status 69\n"
       "\n--- stderr ---\nboom\n\n--- stdout ---\npartial\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(renderDumpFailure({"rabbitmqctl", "status"},
                                makeError("exit status 69"), c.stdoutText,
                                c.stderrText),
              c.report)
        << c.name;
  }
}

TEST(RenderDumpFailureTest, CommandWordsAreJoinedBySingleSpaces) {
  // The words are joined with single spaces and "*" appears as given.
  EXPECT_EQ(renderDumpFailure({"redis-cli", "config", "get", "*"},
                              makeError("timed out after 60s"), "", ""),
            "command: redis-cli config get *\nerror: timed out after 60s\n");
}

TEST(WriteDumpFileTest, EndsWithExactlyTheNewlineItNeeds) {
  struct Case {
    const char* name;
    const char* text;
    const char* written;
  };
  // A newline is added only when the text does not already end in one, so an empty text becomes a
  // single newline and trailing blank lines stay.
  const Case cases[] = {
      {"empty becomes one newline", "", "\n"},
      {"missing newline added", "12", "12\n"},
      {"present newline kept", "12\n", "12\n"},
      {"blank lines kept", "a\n\n", "a\n\n"},
      {"only a newline", "\n", "\n"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const std::string path = dir.join("dump.txt");
    ASSERT_TRUE(writeDumpFile(path, c.text, nullptr).ok()) << c.name;
    EXPECT_EQ(readTestFile(path), c.written) << c.name;
  }
}

TEST(WriteDumpFileTest, MaskSeesTheTextBeforeTheNewlineIsAdded) {
  TempDir dir;
  std::string seen;
  // The mask receives the text without the added newline; the newline check then applies to the
  // mask's result, giving "masked\n".
  DumpMask mask = [&seen](std::string_view text) {
    seen = text;
    return std::string("masked");
  };
  ASSERT_TRUE(writeDumpFile(dir.join("a.txt"), "secret", mask).ok());
  EXPECT_EQ(seen, "secret");
  EXPECT_EQ(readTestFile(dir.join("a.txt")), "masked\n");
}

TEST(WriteDumpFileTest, TruncatesAndUsesMode0644) {
  TempDir dir;
  const std::string path = dir.join("t.txt");
  // The existing file is longer and mode 0600; only its content is checked, since the write must
  // truncate it, while 0644 applies to files the open creates.
  testing::writeTestFile(path, "a much longer older content\n");
  ::chmod(path.c_str(), 0600);
  ASSERT_TRUE(writeDumpFile(path, "new", nullptr).ok());
  EXPECT_EQ(readTestFile(path), "new\n");

  const std::string fresh = dir.join("fresh.txt");
  // The umask can only be read by setting it, so it is set to 0 and restored at once; for umask
  // 022 the expected mode is 0644 & ~022, which is 0644.
  const mode_t umask = ::umask(0);
  ::umask(umask);
  ASSERT_TRUE(writeDumpFile(fresh, "x", nullptr).ok());
  struct stat info {};
  ASSERT_EQ(::stat(fresh.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644 & ~umask);
}

TEST(WriteDumpFileTest, FailureNamesThePath) {
  TempDir dir;
  // The parent directory does not exist, so the open fails, and the message names the path twice:
  // in the write wrapper and in the open error.
  const std::string path = dir.join("missing/dump.txt");
  Error err = writeDumpFile(path, "x", nullptr);
  EXPECT_EQ(err.message(), "failed to write " + path + ": open " + path +
                               ": no such file or directory");
}

TEST(WriteDumpFailureTest, ReportGoesBesideTheDumpEachPartMaskedOnItsOwn) {
  TempDir dir;
  std::vector<std::string> seen;
  // Records every text the mask is given and replaces each occurrence of the secret with eight
  // stars.
  DumpMask mask = [&seen](std::string_view text) {
    seen.emplace_back(text);
    std::string out(text);
    for (std::string::size_type at;
         (at = out.find("hunter2")) != std::string::npos;) {
      out.replace(at, 7, "********");
    }
    return out;
  };
  ASSERT_TRUE(writeDumpFailure(
                  dir.join("status.txt"), {"rabbitmqctl", "status"},
                  makeError("exit status 2"), "{default_pass,<<\"hunter2\">>}",
                  "pass hunter2 rejected", mask)
                  .ok());
  // Only the .err.txt report is written; no dump file appears beside it.
  EXPECT_FALSE(std::filesystem::exists(dir.join("status.txt")));
  EXPECT_EQ(readTestFile(dir.join("status.err.txt")),
            "command: rabbitmqctl status\nerror: exit status 2\n"
            "\n--- stderr ---\npass ******** rejected\n"
            "\n--- stdout ---\n{default_pass,<<\"********\">>}\n");
  // The mask runs four times, once per section in write order: command line, error message,
  // stderr, then stdout.
  EXPECT_THAT(seen, ElementsAre("rabbitmqctl status", "exit status 2",
                                "pass hunter2 rejected",
                                "{default_pass,<<\"hunter2\">>}"));
}

// The failure reports of real dumps whose format mask could not read a
// report as a whole.
TEST(WriteDumpFailureTest, FormatMasksSeeOnlyTheOutputInTheirFormat) {
  struct Case {
    const char* name;
    Command command;
    std::string stdoutText;
    std::string stderrText;
    DumpMask mask;
    std::string report;
  };
  // Each stderr would break its format mask if joined to stdout: an HTTP line is not JSON, and
  // stray lines would shift the Redis key and value pairs. In the third case the line mask hides
  // the stderr password, turning "password: hunter2" into the stars.
  const Case cases[] = {
      {"an HTTP error whose body is a JSON document",
       {"python", "-c", "fetch", "http://korvalen-server:8000/api/config"},
       R"({"error": "reload failed", "db": {"password": "hunter2"}})",
       "\nHTTP 500\n",
       maskJSON,
       "command: python -c fetch http://korvalen-server:8000/api/config\n"
       "error: exit status 1\n"
       "\n--- stderr ---\n\nHTTP 500\n\n"
       "\n--- stdout ---\n{\n    \"db\": {\n"
       "        \"password\": \"********\"\n    },\n"
       "    \"error\": \"reload failed\"\n}\n"},
      {"a Redis listing after a one-line standard error",
       {"redis-cli", "config", "get", "*"},
       "requirepass\nhunter2\nmaxmemory\n0\n",
       "Error: Server closed the connection",
       maskConfigPairs,
       "command: redis-cli config get *\nerror: exit status 1\n"
       "\n--- stderr ---\nError: Server closed the connection\n"
       "\n--- stdout ---\nrequirepass\n********\nmaxmemory\n0\n\n"},
      {"a two-line standard error is no key and value pair",
       {"redis-cli", "config", "get", "*"},
       "requirepass\nhunter2\n",
       "Warning: retrying\nAUTH failed: password: hunter2",
       maskConfigPairs,
       "command: redis-cli config get *\nerror: exit status 1\n"
       "\n--- stderr ---\nWarning: retrying\nAUTH failed: ********\n"
       "\n--- stdout ---\nrequirepass\n********\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // The dump is named dump.json, so the report must land at dump.err.txt.
    ASSERT_TRUE(writeDumpFailure(dir.join("dump.json"), c.command,
                                 makeError("exit status 1"), c.stdoutText,
                                 c.stderrText, c.mask)
                    .ok());
    const std::string report = readTestFile(dir.join("dump.err.txt"));
    EXPECT_EQ(report, c.report);
    // Beyond the exact text, no copy of the secret may remain anywhere in the report.
    EXPECT_EQ(report.find("hunter2"), std::string::npos);
  }
}

TEST(WriteDumpFailureTest, ReportForANameWithoutExtension) {
  TempDir dir;
  // With no extension ".err.txt" is appended, and empty stdout and stderr leave only the command
  // and error lines.
  ASSERT_TRUE(writeDumpFailure(dir.join("dbsize"), {"redis-cli", "dbsize"},
                               makeError("exit status 1"), "", "", nullptr)
                  .ok());
  EXPECT_EQ(readTestFile(dir.join("dbsize.err.txt")),
            "command: redis-cli dbsize\nerror: exit status 1\n");
}

}  // namespace dump_files_test
}  // namespace korvalen
