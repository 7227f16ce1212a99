/*
 * Checks the fields of the archive-created log line for a readable and a missing file, each with
 * and without a file name.
 */
#include "config/created_archive_log.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/log_capture.h"
#include "support/test_files.h"

namespace korvalen {
namespace created_archive_log_test {

// The bundle's line has no file name, the backup's has; the size comes
// only when the file can be read.
TEST(LogArchiveCreated, PathThenFileNameThenSizeWhenKnown) {
  testing::TempDir dir;
  // 1536 bytes is chosen so that size_human shows a fractional unit, "1.5 KB".
  testing::writeTestFile(dir.join("a.tar.gz"), std::string(1536, 'x'));
  const struct {
    const char* name;
    std::optional<std::string> filename;
    nlohmann::json expected;
  } cases[] = {
      {"a.tar.gz",
       std::nullopt,
       {{"path", dir.join("a.tar.gz")},
        {"size_bytes", 1536},
        {"size_human", "1.5 KB"}}},
      {"a.tar.gz",
       "a.tar.gz",
       {{"path", dir.join("a.tar.gz")},
        {"filename", "a.tar.gz"},
        {"size_bytes", 1536},
        {"size_human", "1.5 KB"}}},
      {"gone.tar.gz", std::nullopt, {{"path", dir.join("gone.tar.gz")}}},
      {"gone.tar.gz",
       "gone.tar.gz",
       {{"path", dir.join("gone.tar.gz")}, {"filename", "gone.tar.gz"}}},
  };
  for (const auto& c : cases) {
    // A fresh capture for each case makes the single-line assertion hold for that call alone.
    testing::LogCapture log;
    logArchiveCreated("Backup created successfully", dir.join(c.name),
                      c.filename);
    ASSERT_EQ(log.lines().size(), 1u);
    nlohmann::json line = log.lines()[0];
    EXPECT_EQ(line["msg"], "Backup created successfully");
    EXPECT_EQ(line["level"], "info");
    // Only the four archive fields are compared, so other keys the logger adds do not affect the
    // result, while a missing or unexpected archive field does.
    nlohmann::json fields;
    for (const char* key : {"path", "filename", "size_bytes", "size_human"}) {
      if (line.contains(key)) fields[key] = line[key];
    }
    EXPECT_EQ(fields, c.expected) << c.name;
  }
}

}  // namespace created_archive_log_test
}  // namespace korvalen
