// Helm chart metadata of a deployment, as found by the Kubernetes backend
// and recorded in the bundle manifest.
#pragma once

#include <string>

namespace korvalen {

// Each field may be empty when the release does not tell; empty fields are
// left out of the manifest.
struct HelmRelease {
  std::string releaseName;
  std::string chart;
  std::string chartVersion;
};

}  // namespace korvalen
