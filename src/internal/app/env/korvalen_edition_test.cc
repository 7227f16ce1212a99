/*
 * Runs image and chart references through imageRepository and compares each with the expected
 * repository name. Take "registry.example:5000/team/korvalen:1.2": it has no "@", so the last "/"
 * cuts "registry.example:5000/team/", leaving "korvalen:1.2", and the ":" cut leaves "korvalen".
 * An empty reference gives an empty name.
 */
#include "env/korvalen_edition.h"

#include <gtest/gtest.h>

#include "env/image_repository.h"

namespace korvalen {
namespace korvalen_edition_test {

TEST(ImageRepository, LastPathSegmentWithoutTagAndDigest) {
  struct Case {
    const char* reference;
    const char* repository;
  };
  const Case cases[] = {
      {"korvalen", "korvalen"},
      {"korvalen:2.3.0", "korvalen"},
      {"korvalen/korvalen-enterprise:2.3.0", "korvalen-enterprise"},
      {"registry.example:5000/team/korvalen-enterprise", "korvalen-enterprise"},
      {"registry.example:5000/team/korvalen:1.2", "korvalen"},
      {"  ghcr.io/x/korvalen-enterprise:1.2@sha256:0123abcd  ",
       "korvalen-enterprise"},
      {"korvalen@sha256:0123abcd", "korvalen"},
      {"", ""},
  };
  for (const Case& c : cases) {
    // The reference is streamed into the failure message so that a failing case names itself.
    EXPECT_EQ(imageRepository(c.reference), c.repository) << c.reference;
  }
}
}  // namespace korvalen_edition_test
}  // namespace korvalen
