// The container statuses of a pod, one "NAME RESTARTS" line each (a
// kubectl jsonpath answer). The input's first line is the pod name.
#include "core/path_component.h"
#include "env/kubernetes/pod_container_statuses.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace korvalen;
  const fuzz::TwoParts input = fuzz::splitAtNewline(fuzz::bytes(data, size));
  const std::string pod(input.first);
  Expected<std::vector<Replica>> replicas =
      parsePodContainerStatuses("api-server", pod, input.rest);
  if (!replicas) return 0;
  for (const Replica& replica : *replicas) {
    FUZZ_CHECK(replica.service == "api-server");
    FUZZ_CHECK(replica.pod == pod);
    // Both name a replica's files in a bundle.
    FUZZ_CHECK(!checkPathComponent(replica.pod));
    FUZZ_CHECK(!checkPathComponent(replica.container));
  }
  return 0;
}
