// The product edition told by the API server's image.
#pragma once

#include <string>
#include <vector>

#include "env/compose_ps.h"

namespace korvalen {

// "community" for the repository "korvalen", "enterprise" for
// "korvalen-enterprise", empty for any other name.
std::string editionFromRepository(const std::string& repository);

// The edition of the first row of `service` that names an image; empty
// when there is none or its image is not the product's.
std::string editionFromContainers(const std::string& service,
                                  const std::vector<ComposePSContainer>& rows);

}  // namespace korvalen
