// Chart labels and release names of a namespace's workloads, one
// "CHART<TAB>RELEASE" line each (a kubectl jsonpath answer).
#include "env/kubernetes/helm_chart_labels.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace korvalen;
  const std::string_view output = fuzz::bytes(data, size);
  std::optional<HelmRelease> release = parseHelmChartLabels(output);
  if (!release) return 0;
  // Every part is read off the output.
  FUZZ_CHECK(output.find(release->chart) != std::string_view::npos);
  FUZZ_CHECK(output.find(release->chartVersion) != std::string_view::npos);
  FUZZ_CHECK(output.find(release->releaseName) != std::string_view::npos);
  return 0;
}
