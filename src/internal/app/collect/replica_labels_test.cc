/*
 * Checks that replicaLabels names replicas without a pod by their container and adds the container
 * only for pods listed more than once.
 */
#include "collect/replica_labels.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace korvalen {
namespace replica_labels_test {

using ::testing::ElementsAre;

TEST(ReplicaLabelsTest, ComposeContainersAreNamedByContainer) {
  // The second field is the pod and the third the container; with the pod empty, the container is
  // the label.
  std::vector<Replica> replicas = {{"task-worker", "", "proj-task-worker-1"},
                                   {"task-worker", "", "proj-task-worker-2"}};
  EXPECT_THAT(replicaLabels(replicas),
              ElementsAre("proj-task-worker-1", "proj-task-worker-2"));
}

TEST(ReplicaLabelsTest, PodsWithSeveralContainersAddTheContainer) {
  // server-1 appears twice, so both its entries get "<pod>_<container>" while server-0 stays bare.
  std::vector<Replica> replicas = {{"server", "server-0", "app"},
                                   {"server", "server-1", "app"},
                                   {"server", "server-1", "sidecar"}};
  EXPECT_THAT(replicaLabels(replicas),
              ElementsAre("server-0", "server-1_app", "server-1_sidecar"));
}

}  // namespace replica_labels_test
}  // namespace korvalen
