// Pod and container names listed by kubectl, which go back into kubectl's
// argument vectors.
#include "core/text_trim.h"
#include "env/kubernetes/kubectl_names.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace korvalen;
  Expected<std::vector<std::string>> names =
      kubectlNames("pod", fuzz::bytes(data, size));
  if (!names) return 0;
  for (const std::string& name : *names) {
    FUZZ_CHECK(!name.empty());
    FUZZ_CHECK(name.find('\n') == std::string::npos);
    FUZZ_CHECK(trimSpace(name) == name);
    FUZZ_CHECK(!checkKubectlName("pod", name));
  }
  return 0;
}
