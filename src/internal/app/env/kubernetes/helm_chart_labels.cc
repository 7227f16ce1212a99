/*
 * Each non-empty line is cut at its first tab into a trimmed label and a trimmed release name, and
 * lines with an empty label are skipped. The label is then split into chart and version. The first
 * line naming one of the product's charts returns at once; otherwise the first labelled line is
 * kept and returned after the loop.
 */
#include "env/kubernetes/helm_chart_labels.h"

#include <string>

#include "core/text_trim.h"
#include "env/text_lines.h"

namespace korvalen {
namespace {

bool isProductChart(const std::string& chart) {
  return chart == "korvalen" || chart == "korvalen-enterprise";
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Chart names may hold hyphens themselves; the version starts at the first
// hyphen followed by a digit.
void splitChartLabel(const std::string& label, HelmRelease& release) {
  // The bound i + 1 < size keeps label[i + 1] in range. A trailing hyphen, as in "chart-",
  // therefore never splits, and the whole label becomes the chart.
  for (std::size_t i = 0; i + 1 < label.size(); ++i) {
    if (label[i] == '-' && isDigit(label[i + 1])) {
      release.chart = label.substr(0, i);
      release.chartVersion = label.substr(i + 1);
      return;
    }
  }
  release.chart = label;
}

}  // namespace

std::optional<HelmRelease> parseHelmChartLabels(std::string_view output) {
  std::optional<HelmRelease> first;
  for (const std::string& line : nonEmptyLines(output)) {
    const std::size_t tab = line.find('\t');
    const std::string label = trimSpace(std::string_view(line).substr(0, tab));
    if (label.empty()) continue;
    HelmRelease release;
    if (tab != std::string::npos) {
      release.releaseName = trimSpace(std::string_view(line).substr(tab + 1));
    }
    splitChartLabel(label, release);
    if (isProductChart(release.chart)) return release;
    if (!first) first = std::move(release);
  }
  return first;
}

}  // namespace korvalen
