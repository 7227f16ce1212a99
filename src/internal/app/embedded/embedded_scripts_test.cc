/*
 * Checks the embedded script table against the scripts directory in the source tree. The required
 * programs must be present and non-empty. The name list must be sorted, free of duplicates and
 * equal to the files found on disk. Each embedded body must match its source byte for byte, and
 * missing or malformed paths must fail with fixed messages. sourceScriptPaths walks the directory
 * to build the expected names, and readSourceFile supplies the bytes that the content test
 * compares against.
 */
#include "embedded/embedded_scripts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace korvalen {
namespace embedded_scripts_test {

namespace fs = std::filesystem;

// The root comes from KORVALEN_SOURCE_DIR, so these tests read the live source tree rather than a
// copy of it.
const fs::path kScriptsDir =
    fs::path(KORVALEN_SOURCE_DIR) / "src/internal/app/scripts";

std::string readSourceFile(const fs::path& path) {
  // Binary mode leaves line endings untouched, so the comparison with the embedded bytes is exact.
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened fails the test here and then reads as an empty string, so the
  // content comparison reports a mismatch as well.
  EXPECT_TRUE(in) << path;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The files the build embeds: every regular file below the directory except
// hidden ones and Python byte-code caches.
std::set<std::string> sourceScriptPaths() {
  std::set<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(kScriptsDir)) {
    // Relative paths in generic form use forward slashes, so they line up with embedded names such
    // as scripts/server_fetch.py.
    const std::string relative =
        entry.path().lexically_relative(kScriptsDir).generic_string();
    // A dot at the start of any component hides the path: .cache/x is caught by the prefix test
    // and lib/.tmp by the "/." search.
    const bool hidden =
        relative.starts_with('.') || relative.find("/.") != std::string::npos;
    // Any path with __pycache__ anywhere in it, or any file ending in .pyc, is left out.
    const bool cache = relative.find("__pycache__") != std::string::npos ||
                       entry.path().extension() == ".pyc";
    // directory_entry::is_regular_file follows symlinks and rejects directories, so only files, or
    // links to files, add names.
    if (entry.is_regular_file() && !hidden && !cache) {
      paths.insert("scripts/" + relative);
    }
  }
  return paths;
}

TEST(EmbeddedScriptsTest, HoldsThePrograms) {
  const std::vector<std::string_view> names = embeddedFileNames();
  // These five programs are required by name, and each must be both listed and readable.
  for (const char* path : {
           "scripts/collect_prefect_events.py",
           "scripts/get_running_tasks.py",
           "scripts/server_packages.py",
           "scripts/server_fetch.py",
           "scripts/server_graphql.py",
       }) {
    // The list and the lookup are checked separately, so a file reachable through only one of them
    // still fails.
    EXPECT_NE(std::find(names.begin(), names.end(), path), names.end()) << path;
    Expected<std::string_view> content = readEmbeddedFile(path);
    // The ASSERT stops at the first unreadable file, before the content is dereferenced.
    ASSERT_TRUE(content.ok()) << content.error().message();
    EXPECT_FALSE(content->empty()) << path;
  }
}

TEST(EmbeddedScriptsTest, NamesAreEveryFileOfTheDirectorySorted) {
  const std::vector<std::string_view> names = embeddedFileNames();
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  const std::set<std::string> embedded(names.begin(), names.end());
  // A set the same size as the vector proves that the list has no duplicates.
  EXPECT_EQ(embedded.size(), names.size());
  // Set equality fails both ways: for a source file that is not embedded, and for an embedded name
  // with no source file.
  EXPECT_EQ(embedded, sourceScriptPaths());
}

TEST(EmbeddedScriptsTest, ContentIsByteIdenticalToTheSource) {
  for (std::string_view name : embeddedFileNames()) {
    Expected<std::string_view> content = readEmbeddedFile(name);
    ASSERT_TRUE(content.ok()) << content.error().message();
    // Drops the first component of the name: scripts/server_fetch.py is read from
    // kScriptsDir/server_fetch.py.
    const fs::path source = kScriptsDir / name.substr(name.find('/') + 1);
    EXPECT_EQ(std::string(*content), readSourceFile(source)) << name;
  }
}

TEST(EmbeddedScriptsTest, PathsThatNameNoFileFail) {
  struct Case {
    std::string_view path;
    std::string_view message;
    bool notFound;
  };
  // Only the four well-formed paths that name nothing count as not found: a wrong or missing
  // directory prefix, a path through a file, and a directory name in the wrong letter case. The
  // directories "scripts" and "." fail at read. Absolute, empty, dotted, doubled-slash, parent and
  // trailing-slash forms fail as invalid argument.
  const Case cases[] = {
      {"scripts/x.py", "open scripts/x.py: file does not exist", true},
      {"collect_prefect_events.py",
       "open collect_prefect_events.py: file does not exist", true},
      {"scripts/collect_prefect_events.py/x",
       "open scripts/collect_prefect_events.py/x: file does not exist", true},
      {"Scripts/get_running_tasks.py",
       "open Scripts/get_running_tasks.py: file does not exist", true},
      {"scripts", "read scripts: is a directory", false},
      {".", "read .: is a directory", false},
      {"", "open : invalid argument", false},
      {"/scripts/get_running_tasks.py",
       "open /scripts/get_running_tasks.py: invalid argument", false},
      {"./scripts/get_running_tasks.py",
       "open ./scripts/get_running_tasks.py: invalid argument", false},
      {"scripts//get_running_tasks.py",
       "open scripts//get_running_tasks.py: invalid argument", false},
      {"scripts/../scripts/get_running_tasks.py",
       "open scripts/../scripts/get_running_tasks.py: invalid argument", false},
      {"scripts/", "open scripts/: invalid argument", false},
  };
  for (const Case& c : cases) {
    Expected<std::string_view> content = readEmbeddedFile(c.path);
    ASSERT_FALSE(content.ok()) << c.path;
    EXPECT_EQ(content.error().message(), c.message);
    // Every other case must not match errEmbeddedFileNotFound, so callers can tell a missing file
    // apart from a bad path.
    EXPECT_EQ(isError(content.error(), errEmbeddedFileNotFound()), c.notFound)
        << c.path;
  }
}

}  // namespace embedded_scripts_test
}  // namespace korvalen
