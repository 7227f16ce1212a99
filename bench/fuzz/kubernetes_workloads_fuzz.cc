// `kubectl get deployment|statefulset -o json` as the workload lookup
// reads it, and the label selectors matched against what it lists.
#include "env/kubernetes/kubernetes_workloads.h"
#include "fuzz_check.h"

namespace {

// A label that can be written as one selector term.
bool plainTerm(const std::string& text) {
  return !text.empty() &&
         text.find_first_of(",= \t\r\n\v\f!") == std::string::npos;
}

void checkSelectors(const korvalen::LabelMap& labels) {
  using namespace korvalen;
  for (const std::string& selector : podSelectors("api-server")) {
    (void)selectorMatchesLabels(selector, labels);
  }
  if (labels.empty()) return;
  const auto& [key, value] = *labels.begin();
  if (plainTerm(key)) FUZZ_CHECK(selectorMatchesLabels(key, labels));
  if (plainTerm(key) && plainTerm(value)) {
    FUZZ_CHECK(selectorMatchesLabels(key + "=" + value, labels));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace korvalen;
  Expected<std::vector<KubernetesWorkload>> workloads =
      parseWorkloadList(fuzz::bytes(data, size));
  if (!workloads) return 0;
  for (const KubernetesWorkload& workload : *workloads) {
    checkSelectors(workload.selectorLabels);
    checkSelectors(workload.templateLabels);
  }
  return 0;
}
