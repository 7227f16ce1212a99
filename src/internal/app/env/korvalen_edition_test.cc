#include "env/korvalen_edition.h"

#include <gtest/gtest.h>

#include "env/image_repository.h"

namespace korvalen {
namespace {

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
    EXPECT_EQ(imageRepository(c.reference), c.repository) << c.reference;
  }
}

TEST(EditionFromContainers, TakesTheFirstServerRowWithAnImage) {
  const std::vector<ComposePSContainer> rows{
      {"kv-cache-1", "cache", "running", "korvalen/korvalen-enterprise:2", ""},
      {"kv-korvalen-server-1", "korvalen-server", "running", "", ""},
      {"kv-korvalen-server-2", "korvalen-server", "exited",
       "registry:5000/korvalen/korvalen-enterprise:2.3@sha256:ab", ""},
      {"kv-korvalen-server-3", "korvalen-server", "running",
       "korvalen/korvalen:2.3.0", ""},
  };
  EXPECT_EQ(editionFromContainers("korvalen-server", rows), "enterprise");
  EXPECT_EQ(editionFromContainers("korvalen-server", {rows[3]}), "community");
  EXPECT_EQ(editionFromContainers("korvalen-server", {rows[1]}), "");
  EXPECT_EQ(editionFromContainers("korvalen-server", {}), "");
  const ComposePSContainer other{"s", "korvalen-server", "", "acme/server:1",
                                 ""};
  EXPECT_EQ(editionFromContainers("korvalen-server", {other}), "");
}

}  // namespace
}  // namespace korvalen
