/*
 * Compares exactly and case-sensitively: "Korvalen" or a tagged "korvalen:2.3.0" gives empty, so
 * the tag must be stripped first.
 */
#include "env/korvalen_edition.h"

namespace korvalen {

std::string editionFromRepository(const std::string& repository) {
  if (repository == "korvalen") return "community";
  if (repository == "korvalen-enterprise") return "enterprise";
  return "";
}

}  // namespace korvalen
