// A label selector against a fixed label map: the first line of the input
// is the selector. An empty label map matches nothing.
#include "env/kubernetes/kubernetes_workloads.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace korvalen;
  const std::string_view selector =
      fuzz::splitAtNewline(fuzz::bytes(data, size)).first;
  const LabelMap labels{{"app", "api-server"},
                        {"app.kubernetes.io/component", "api-server"},
                        {"tier", ""}};
  (void)selectorMatchesLabels(selector, labels);
  FUZZ_CHECK(!selectorMatchesLabels(selector, LabelMap{}));
  return 0;
}
