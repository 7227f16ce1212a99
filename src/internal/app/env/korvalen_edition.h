// The product edition told by the API server's image.
#pragma once

#include <string>

namespace korvalen {

// "community" for the repository "korvalen", "enterprise" for
// "korvalen-enterprise", empty for any other name.
std::string editionFromRepository(const std::string& repository);

}  // namespace korvalen
