#include "collect/deployment_description.h"

#include <fmt/format.h>

#include <optional>
#include <string>

#include "core/log.h"
#include "env/capabilities.h"
#include "env/image_repository.h"

namespace korvalen {
namespace {

std::string editionOfChart(const std::string& chart) {
  std::string repository = imageRepository(chart);
  if (repository == "korvalen") return "community";
  if (repository == "korvalen-enterprise") return "enterprise";
  return "";
}

}  // namespace

void populateHelmRelease(EnvironmentBackend& backend,
                         BundleManifest& manifest) {
  auto* describer = dynamic_cast<DeploymentDescriber*>(&backend);
  if (describer == nullptr) return;
  Expected<std::optional<HelmRelease>> release = describer->helmRelease();
  if (!release) {
    log::debug(fmt::format("Could not detect Helm chart metadata: {}",
                           release.error().message()));
    return;
  }
  if (release->has_value()) manifest.helm = **release;
}

void populateEdition(EnvironmentBackend& backend, BundleManifest& manifest) {
  if (auto* detector = dynamic_cast<EditionDetector*>(&backend)) {
    Expected<std::string> edition = detector->korvalenEdition();
    if (!edition) {
      log::debug(fmt::format("Could not detect Korvalen edition: {}",
                             edition.error().message()));
    } else if (!edition->empty()) {
      manifest.edition = *edition;
      return;
    }
  }
  if (manifest.helm) manifest.edition = editionOfChart(manifest.helm->chart);
}

}  // namespace korvalen
