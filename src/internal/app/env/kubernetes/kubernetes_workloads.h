// Deployments and StatefulSets as the workload lookup reads them, and the
// label selectors that tie a service to its pods and workloads.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace korvalen {

using LabelMap = std::map<std::string, std::string>;

// One Deployment or StatefulSet of a `kubectl get KIND -o json` list.
struct KubernetesWorkload {
  std::string name;         // metadata.name
  LabelMap selectorLabels;  // spec.selector.matchLabels
  LabelMap templateLabels;  // spec.template.metadata.labels
};

// The selectors tried, in this order, wherever pods or workloads of
// `service` are looked up: app.kubernetes.io/component=, app=, component=
// and korvalen/service=, each with the service name.
std::vector<std::string> podSelectors(const std::string& service);

// The items of a `kubectl get KIND -o json` list, in the listed order.
// Members other than the three above are ignored; a missing label map is
// empty.
Expected<std::vector<KubernetesWorkload>> parseWorkloadList(
    std::string_view json);

// Whether every comma-separated term of `selector` holds for `labels`: a
// term "key=value" needs that exact value, a term "key" only the key. An
// empty label map or a selector without terms matches nothing.
bool selectorMatchesLabels(std::string_view selector, const LabelMap& labels);

}  // namespace korvalen
