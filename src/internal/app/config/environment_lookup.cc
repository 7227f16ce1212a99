/*
 * Provides the real environment lookup and the temporary directory rule built on any lookup.
 */
#include "config/environment_lookup.h"

#include <cstdlib>

namespace korvalen {

EnvironmentLookup processEnvironment() {
  return [](const std::string& name) {
    const char* value = std::getenv(name.c_str());
    // An unset variable reads as the empty text.
    return value ? std::string(value) : std::string();
  };
}

std::string temporaryDirectory(const EnvironmentLookup& environment) {
  std::string dir = environment("TMPDIR");
  return dir.empty() ? "/tmp" : dir;
}

}  // namespace korvalen
