// What the manifest says about the deployment before any collector runs:
// its Helm release and the product edition.
#pragma once

#include "collect/bundle_manifest.h"
#include "core/context.h"
#include "env/environment_backend.h"

namespace korvalen {

// Records the Helm release when the backend can describe one (Kubernetes);
// a failed lookup is logged at debug level and leaves `helm` absent.
void populateHelmRelease(const Context& ctx, EnvironmentBackend& backend,
                         BundleManifest& manifest);

// Records the edition the backend detects, else the one implied by the
// Helm chart ("korvalen" community, "korvalen-enterprise" enterprise).
// Call after populateHelmRelease.
void populateEdition(const Context& ctx, EnvironmentBackend& backend,
                     BundleManifest& manifest);

}  // namespace korvalen
