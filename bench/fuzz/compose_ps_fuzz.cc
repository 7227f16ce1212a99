// `docker compose ps --format json -a`, in both shapes Compose prints.
#include <algorithm>

#include "env/docker/compose_ps.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace korvalen;
  Expected<std::vector<ComposePSContainer>> rows =
      parseComposePSContainers(fuzz::bytes(data, size));
  if (!rows) return 0;
  for (const ComposePSContainer& row : *rows) {
    const std::vector<Replica> replicas =
        replicasFromComposePS(row.service, *rows);
    FUZZ_CHECK(std::is_sorted(replicas.begin(), replicas.end(),
                              [](const Replica& a, const Replica& b) {
                                return a.container < b.container;
                              }));
    for (const Replica& replica : replicas) {
      FUZZ_CHECK(replica.service == row.service);
      FUZZ_CHECK(!replica.container.empty());
    }
    (void)editionFromContainers(row.service, *rows);
  }
  return 0;
}
