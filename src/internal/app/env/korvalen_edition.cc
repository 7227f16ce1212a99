#include "env/korvalen_edition.h"

#include "env/image_repository.h"

namespace korvalen {

std::string editionFromRepository(const std::string& repository) {
  if (repository == "korvalen") return "community";
  if (repository == "korvalen-enterprise") return "enterprise";
  return "";
}

std::string editionFromContainers(const std::string& service,
                                  const std::vector<ComposePSContainer>& rows) {
  for (const ComposePSContainer& row : rows) {
    if (row.service == service && !row.image.empty()) {
      return editionFromRepository(imageRepository(row.image));
    }
  }
  return "";
}

}  // namespace korvalen
