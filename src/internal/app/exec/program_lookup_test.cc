/*
 * Checks findProgram against a temporary tree holding a probe script in three directories: two
 * executable copies and one without execute permission. Each case gives a search path and the file
 * expected. When none is expected, the error must be a not-found StartError with the PATH message.
 */
#include "exec/program_lookup.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "exec/start_error.h"
#include "support/test_files.h"

namespace korvalen {
namespace program_lookup_test {

using testing::TempDir;
using testing::writeTestFile;

// The default mode makes the file runnable; 0644 gives a file that exists but cannot run, which
// drives the EACCES branch.
void writeProgram(const std::string& path, mode_t mode = 0755) {
  writeTestFile(path, "#!/bin/sh\nexit 0\n");
  ::chmod(path.c_str(), mode);
}

// Directories below the working directory must never supply a program:
// the tool runs as root wherever the operator happens to stand.
TEST(FindProgramTest, OnlyAbsoluteSearchPathEntriesCount) {
  TempDir dir;
  writeProgram(dir.join("first/probe"));
  writeProgram(dir.join("second/probe"));
  writeProgram(dir.join("text/probe"), 0644);
  // The path to "first" as seen from the working directory; the assertion makes sure it really is
  // relative, otherwise the relative cases would prove nothing.
  const std::string relative =
      std::filesystem::relative(dir.join("first"),
                                std::filesystem::current_path())
          .string();
  ASSERT_NE(relative.front(), '/');

  // In order: the first directory wins; a trailing slash is accepted; a missing directory and an
  // empty entry are passed over; a non-executable copy is passed over for a later one; relative,
  // "." and empty entries never supply a program; a lone non-executable copy still counts as not
  // found.
  const struct {
    std::string searchPath;
    std::string found;  // empty: not found
  } cases[] = {
      {dir.join("first") + ":" + dir.join("second"), dir.join("first/probe")},
      {dir.join("second") + "/:" + dir.join("first"), dir.join("second/probe")},
      {"/nonexistent::" + dir.join("second"), dir.join("second/probe")},
      {dir.join("text") + ":" + dir.join("second"), dir.join("second/probe")},
      {relative, ""},
      {relative + ":.:", ""},
      {"", ""},
      {dir.join("text"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.searchPath);
    Expected<std::string> found = findProgram("probe", c.searchPath);
    if (c.found.empty()) {
      ASSERT_FALSE(found);
      ASSERT_NE(findError<StartError>(found.error()), nullptr);
      EXPECT_TRUE(findError<StartError>(found.error())->notFound());
      EXPECT_EQ(found.error().message(),
                "exec: \"probe\": executable file not found in $PATH");
    } else {
      EXPECT_EQ(found.value(), c.found);
    }
  }
}

// A name with a slash comes back without any check that the file exists; an empty name fails.
TEST(FindProgramTest, ANameWithASlashIsUsedAsItIs) {
  EXPECT_EQ(findProgram("./docker", "/usr/bin").value(), "./docker");
  EXPECT_EQ(findProgram("/bin/sh", "").value(), "/bin/sh");
  EXPECT_FALSE(findProgram("", "/usr/bin"));
}

}  // namespace program_lookup_test
}  // namespace korvalen
