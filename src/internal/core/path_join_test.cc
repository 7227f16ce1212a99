/*
 * Table tests for cleanPath and joinPath, covering repeated slashes, "." and ".." elements, ".."
 * at the start and at the root, and an empty or "." directory.
 */
#include "core/path_join.h"

#include <gtest/gtest.h>

namespace korvalen {
namespace path_join_test {

TEST(PathJoin, CleansLexically) {
  struct Case {
    const char* path;
    const char* cleaned;
  };
  const Case cases[] = {
      {"", "."},          {".", "."},
      {"/", "/"},         {"a//b/", "a/b"},
      {"./a/./b", "a/b"}, {"a/../b", "b"},
      {"../a", "../a"},   {"a/../..", ".."},
      {"/../a", "/a"},    {"/x/y/../z", "/x/z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cleanPath(c.path), c.cleaned) << c.path;
  }
}

TEST(PathJoin, JoinsDirectoryAndName) {
  struct Case {
    const char* dir;
    const char* name;
    const char* joined;
  };
  const Case cases[] = {
      {"", "a.tar.gz", "a.tar.gz"},
      {".", "a.tar.gz", "a.tar.gz"},
      {"out/", "a.tar.gz", "out/a.tar.gz"},
      {"/tmp/out", "bundle", "/tmp/out/bundle"},
      {"/", "a", "/a"},
  };
  // "/" joined with "a" gives "//a", which cleaning reduces to "/a".
  for (const Case& c : cases) {
    EXPECT_EQ(joinPath(c.dir, c.name), c.joined) << c.dir << " + " << c.name;
  }
}

}  // namespace path_join_test
}  // namespace korvalen
