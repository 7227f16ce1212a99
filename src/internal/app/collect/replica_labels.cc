/*
 * Labels replicas in two passes: the first counts the entries of each non-empty pod, the second
 * names each replica by container, pod, or "<pod>_<container>" from that count. For example a pod
 * listed with app and sidecar counts 2 and gives "server-1_app" and "server-1_sidecar", while a
 * pod listed once stays "server-0".
 */
#include "collect/replica_labels.h"

#include <map>

namespace korvalen {

std::vector<std::string> replicaLabels(const std::vector<Replica>& replicas) {
  std::map<std::string, int> entriesPerPod;
  for (const Replica& replica : replicas) {
    if (!replica.pod.empty()) ++entriesPerPod[replica.pod];
  }
  std::vector<std::string> labels;
  labels.reserve(replicas.size());
  for (const Replica& replica : replicas) {
    if (replica.pod.empty()) {
      labels.push_back(replica.container);
    } else if (entriesPerPod[replica.pod] == 1) {
      labels.push_back(replica.pod);
    } else {
      labels.push_back(replica.pod + "_" + replica.container);
    }
  }
  return labels;
}

}  // namespace korvalen
