/*
 * Decodes `kubectl get KIND -o json` listings into each workload's name, selector labels and
 * pod-template labels, and tests a comma-separated label selector against such a label map.
 * parseWorkloadList parses without exceptions and hands each item to workloadOf. workloadOf reads
 * the name and calls labelsAt for the two label paths, and the first item with malformed labels
 * fails the whole list. podSelectors builds the four selector strings that lookups try for a
 * service, and selectorMatchesLabels can check any of them against either map.
 */
#include "env/kubernetes/kubernetes_workloads.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/text_trim.h"

namespace korvalen {
namespace {

using Json = nlohmann::json;

// A member path that is absent, null or not an object reads as no labels;
// a label whose value is not a string is a malformed listing.
Expected<LabelMap> labelsAt(const Json& item,
                            std::initializer_list<const char*> path) {
  // Walks the path one member at a time; a step that is not an object or a missing key ends the
  // walk early with no labels rather than an error.
  const Json* node = &item;
  for (const char* key : path) {
    if (!node->is_object()) return LabelMap();
    auto found = node->find(key);
    if (found == node->end()) return LabelMap();
    node = &*found;
  }
  LabelMap labels;
  if (!node->is_object()) return labels;
  for (const auto& [key, value] : node->items()) {
    if (!value.is_string()) {
      return errorf("label {} of a workload is not a string", key);
    }
    labels[key] = value.get<std::string>();
  }
  return labels;
}

Expected<KubernetesWorkload> workloadOf(const Json& item) {
  KubernetesWorkload workload;
  // A missing or non-string name leaves the name empty instead of failing the item.
  if (item.is_object()) {
    auto metadata = item.find("metadata");
    if (metadata != item.end() && metadata->is_object()) {
      auto name = metadata->find("name");
      if (name != metadata->end() && name->is_string()) {
        workload.name = name->get<std::string>();
      }
    }
  }
  Expected<LabelMap> selector =
      labelsAt(item, {"spec", "selector", "matchLabels"});
  if (!selector) return selector.error();
  Expected<LabelMap> templ =
      labelsAt(item, {"spec", "template", "metadata", "labels"});
  if (!templ) return templ.error();
  workload.selectorLabels = std::move(*selector);
  workload.templateLabels = std::move(*templ);
  return workload;
}

}  // namespace

std::vector<std::string> podSelectors(const std::string& service) {
  return {"app.kubernetes.io/component=" + service, "app=" + service,
          "component=" + service, "korvalen/service=" + service};
}

Expected<std::vector<KubernetesWorkload>> parseWorkloadList(
    std::string_view json) {
  // The third argument turns off exceptions, so bad text yields a discarded value instead of a
  // throw.
  Json list = Json::parse(json, nullptr, false);
  if (list.is_discarded()) {
    return makeError("failed to decode workload list: invalid JSON");
  }
  std::vector<KubernetesWorkload> workloads;
  // A top-level value that is not an object, or items that is missing or null, gives an empty
  // list, not an error.
  if (!list.is_object()) return workloads;
  auto items = list.find("items");
  if (items == list.end() || items->is_null()) return workloads;
  if (!items->is_array()) {
    return makeError("failed to decode workload list: items is not a list");
  }
  for (const Json& item : *items) {
    Expected<KubernetesWorkload> workload = workloadOf(item);
    if (!workload) {
      return wrapError(workload.error(), "failed to decode workload list");
    }
    workloads.push_back(std::move(*workload));
  }
  return workloads;
}

bool selectorMatchesLabels(std::string_view selector, const LabelMap& labels) {
  if (labels.empty()) return false;
  bool anyTerm = false;
  std::size_t start = 0;
  // The <= lets the text after the last comma be read as a term too; in "a=1,," the two empty
  // terms that follow are skipped.
  while (start <= selector.size()) {
    std::size_t end = selector.find(',', start);
    if (end == std::string_view::npos) end = selector.size();
    const std::string term = trimSpace(selector.substr(start, end - start));
    start = end + 1;
    if (term.empty()) continue;
    anyTerm = true;
    // The first '=' splits key from value, so "a=1=2" needs label a to be "1=2"; both sides are
    // trimmed, so "a = 1" matches a=1.
    const std::size_t equals = term.find('=');
    if (equals == std::string::npos) {
      if (!labels.count(term)) return false;
      continue;
    }
    const std::string key = trimSpace(std::string_view(term).substr(0, equals));
    const std::string value =
        trimSpace(std::string_view(term).substr(equals + 1));
    auto found = labels.find(key);
    if (found == labels.end() || found->second != value) return false;
  }
  // False when only empty terms were seen, as for "", "  " or ",".
  return anyTerm;
}

}  // namespace korvalen
