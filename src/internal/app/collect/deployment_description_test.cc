/*
 * Tests the manifest description with fake backends built on RefusingBackend, each overriding only
 * the lookups its scenario needs. ComposeLike answers the edition, HelmLike answers both lookups,
 * and PlainBackend answers neither. describe runs the two populate functions in their required
 * order, so each test checks the combined result. The tests cover a detected edition winning over
 * the chart, a failed edition lookup falling back to the chart, and failed or empty lookups
 * leaving helm absent and the edition empty.
 */
#include "collect/deployment_description.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/refusing_backend.h"

namespace korvalen {
namespace deployment_description_test {

// A backend that only describes itself; every deployment operation fails.
class DescribedBackend : public testing::RefusingBackend {
 public:
  std::string info() const override { return "kv"; }
  std::string name() const override { return "fake"; }
  Error detect() override { return Error(); }
};

// Compose-like: knows its edition, has no Helm metadata.
class ComposeLike final : public DescribedBackend {
 public:
  explicit ComposeLike(Expected<std::string> edition)
      : edition_(std::move(edition)) {}
  Expected<std::string> korvalenEdition(const Context&) override {
    return edition_;
  }

 private:
  Expected<std::string> edition_;
};

// Kubernetes-like: both.
class HelmLike final : public DescribedBackend {
 public:
  HelmLike(Expected<std::optional<HelmRelease>> release,
           Expected<std::string> edition)
      : release_(std::move(release)), edition_(std::move(edition)) {}
  Expected<std::optional<HelmRelease>> helmRelease(const Context&) override {
    return release_;
  }
  Expected<std::string> korvalenEdition(const Context&) override {
    return edition_;
  }

 private:
  Expected<std::optional<HelmRelease>> release_;
  Expected<std::string> edition_;
};

class PlainBackend final : public DescribedBackend {};

// Both calls use the background context; helm must be filled before the edition so the chart
// fallback can see it.
BundleManifest describe(EnvironmentBackend& backend) {
  BundleManifest manifest;
  populateHelmRelease(Context::background(), backend, manifest);
  populateEdition(Context::background(), backend, manifest);
  return manifest;
}

TEST(DeploymentDescription, ComposeEnterpriseHasEditionAndNoHelm) {
  ComposeLike backend(std::string("enterprise"));
  BundleManifest manifest = describe(backend);
  EXPECT_EQ(manifest.edition, "enterprise");
  EXPECT_FALSE(manifest.helm.has_value());
}

TEST(DeploymentDescription, EditionFromTheHelmChart) {
  struct Case {
    std::string chart;
    std::string edition;
  };
  // The OCI reference expects a registry path and a tag around the name to still map to
  // enterprise, while an unknown or empty chart maps to no edition.
  const Case cases[] = {
      {"korvalen", "community"},
      {"korvalen-enterprise", "enterprise"},
      {"oci://registry.example/charts/korvalen-enterprise:1.2", "enterprise"},
      {"something-else", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chart);
    // An empty detected edition forces the fallback to the chart for every case.
    HelmLike backend(
        std::optional<HelmRelease>(HelmRelease{"kv", c.chart, "1.2.0"}),
        std::string());
    BundleManifest manifest = describe(backend);
    ASSERT_TRUE(manifest.helm.has_value());
    EXPECT_EQ(manifest.helm->releaseName, "kv");
    EXPECT_EQ(manifest.helm->chart, c.chart);
    EXPECT_EQ(manifest.edition, c.edition);
  }
}

TEST(DeploymentDescription, DetectedEditionWinsOverTheChart) {
  HelmLike backend(
      std::optional<HelmRelease>(HelmRelease{"kv", "korvalen", ""}),
      std::string("enterprise"));
  EXPECT_EQ(describe(backend).edition, "enterprise");
}

TEST(DeploymentDescription, FailedLookupsLeaveTheManifestAlone) {
  HelmLike failing(makeError("kubectl get deployments: forbidden"),
                   makeError("kubectl get pods: forbidden"));
  BundleManifest manifest = describe(failing);
  EXPECT_FALSE(manifest.helm.has_value());
  EXPECT_EQ(manifest.edition, "");

  // A lookup that succeeds without a release leaves no chart, so a failing edition lookup then has
  // nothing to fall back on.
  HelmLike noRelease(std::optional<HelmRelease>(), makeError("no pods"));
  manifest = describe(noRelease);
  EXPECT_FALSE(manifest.helm.has_value());
  EXPECT_EQ(manifest.edition, "");
}

TEST(DeploymentDescription, FailedEditionFallsBackToTheChart) {
  HelmLike backend(
      std::optional<HelmRelease>(HelmRelease{"kv", "korvalen", ""}),
      makeError("no pods"));
  EXPECT_EQ(describe(backend).edition, "community");
}

TEST(DeploymentDescription, BackendWithoutCapabilitiesDescribesNothing) {
  // PlainBackend overrides neither lookup, so the inherited ones answer and nothing is expected to
  // be recorded.
  PlainBackend backend;
  BundleManifest manifest = describe(backend);
  EXPECT_FALSE(manifest.helm.has_value());
  EXPECT_EQ(manifest.edition, "");
}

}  // namespace deployment_description_test
}  // namespace korvalen
