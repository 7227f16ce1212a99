// The product's Helm release, read off the chart labels of a namespace's
// Deployments and StatefulSets.
#pragma once

#include <optional>
#include <string_view>

#include "env/helm_release.h"

namespace korvalen {

// `output` holds one line per workload: its helm.sh/chart label, a tab and
// its meta.helm.sh/release-name annotation. The label "korvalen-1.4.2"
// splits at the first "-" followed by a digit into chart "korvalen" and
// version "1.4.2". The first line of one of the product's own charts
// (korvalen, korvalen-enterprise) wins, else the first line with a label;
// nullopt when no line has one.
std::optional<HelmRelease> parseHelmChartLabels(std::string_view output);

}  // namespace korvalen
