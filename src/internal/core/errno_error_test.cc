/*
 * Checks that errnoText lower-cases the system text and falls back to "errno N" for an unknown
 * code. Also checks that fileError names operation and path and keeps the errno reachable through
 * findError<SystemError>.
 */
#include "core/errno_error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace korvalen {
namespace errno_error_test {

TEST(ErrnoTextTest, DescribesInLowerCaseAndNumbersTheUnknown) {
  EXPECT_EQ(errnoText(ENOENT), "no such file or directory");
  EXPECT_EQ(errnoText(EACCES), "permission denied");
  EXPECT_EQ(errnoText(99999), "errno 99999");
}

TEST(ErrnoTextTest, FileErrorsNameOperationAndPathAndKeepTheCode) {
  Error err = fileError("open", "/x/y", EACCES);
  EXPECT_EQ(err.message(), "open /x/y: permission denied");
  const SystemError* system = findError<SystemError>(err);
  ASSERT_NE(system, nullptr);
  EXPECT_EQ(system->code(), EACCES);
}

}  // namespace errno_error_test
}  // namespace korvalen
