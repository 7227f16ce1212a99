/*
 * Fills the bundle manifest's Helm release and edition from the environment backend.
 * populateEdition reads manifest.helm for its fallback, so populateHelmRelease must run first.
 */
#include "collect/deployment_description.h"

#include <fmt/format.h>

#include <optional>
#include <string>

#include "core/log.h"
#include "env/image_repository.h"

namespace korvalen {
namespace {

std::string editionOfChart(const std::string& chart) {
  std::string repository = imageRepository(chart);
  if (repository == "korvalen") return "community";
  if (repository == "korvalen-enterprise") return "enterprise";
  // Any other repository, an empty chart included, gives no edition.
  return "";
}

}  // namespace

void populateHelmRelease(const Context& ctx, EnvironmentBackend& backend,
                         BundleManifest& manifest) {
  Expected<std::optional<HelmRelease>> release = backend.helmRelease(ctx);
  if (!release) {
    log::debug(fmt::format("Could not detect Helm chart metadata: {}",
                           release.error().message()));
    return;
  }
  if (release->has_value()) manifest.helm = **release;
}

void populateEdition(const Context& ctx, EnvironmentBackend& backend,
                     BundleManifest& manifest) {
  Expected<std::string> edition = backend.korvalenEdition(ctx);
  // A failed or empty detection falls through to the chart; only a non-empty detected edition
  // returns early.
  if (!edition) {
    log::debug(fmt::format("Could not detect Korvalen edition: {}",
                           edition.error().message()));
  } else if (!edition->empty()) {
    manifest.edition = *edition;
    return;
  }
  if (manifest.helm) manifest.edition = editionOfChart(manifest.helm->chart);
}

}  // namespace korvalen
