// The names under which replicas of one service appear in the bundle.
#pragma once

#include <string>
#include <vector>

#include "env/replica.h"

namespace korvalen {

// One label per replica, in list order: the container name without a pod;
// the pod name when it is the pod's only entry in the list; else
// "<pod>_<container>".
std::vector<std::string> replicaLabels(const std::vector<Replica>& replicas);

}  // namespace korvalen
