// The repository name of an image or Helm chart reference.
#pragma once

#include <string>
#include <string_view>

namespace korvalen {

// The last path segment without digest and tag:
// "registry.example:5000/team/korvalen-enterprise:1.2@sha256:ab" gives
// "korvalen-enterprise". Surrounding white space is ignored.
std::string imageRepository(std::string_view reference);

}  // namespace korvalen
