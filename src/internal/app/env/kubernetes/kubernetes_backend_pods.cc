// Which pods stand for a service.
//
// Charts label their pods in more than one way, so each lookup tries the
// selectors of podSelectors in order and, as a last resort, pod names that
// contain the service name. Lookup commands that fail only move the search
// on; the outcome is reported at the end.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "core/log.h"
#include "env/kubernetes/kubectl_names.h"
#include "env/kubernetes/kubernetes_backend.h"
#include "env/kubernetes/pod_container_statuses.h"
#include "env/text_lines.h"

namespace korvalen {
namespace {

using namespace std::chrono_literals;

// serviceReplicas uses this for both the pod enumeration and each pod's status query.
constexpr Duration kReplicaQueryLimit = 60s;
constexpr const char* kPodNameQuery =
    R"(jsonpath={range .items[*]}{.metadata.name}{"\n"}{end})";
constexpr const char* kPodPhaseQuery =
    R"(jsonpath={range .items[*]}{.status.phase}{"\n"}{end})";
// The name fallback of podStatuses must match names to the service, so each line joins the name
// and the phase with ";".
constexpr const char* kPodNamePhaseQuery =
    R"(jsonpath={range .items[*]}{.metadata.name}{";"}{.status.phase}{"\n"}{end})";
// The fields parsePodContainerStatuses reads, one tab between each.
constexpr const char* kContainerStatusQuery =
    R"(jsonpath={range .status.containerStatuses[*]}{.name}{"\t"}{.restartCount}{"\t"}{.ready}{"\t"}{.state.running.startedAt}{"\t"}{.state.waiting.reason}{"\t"}{.state.terminated.reason}{"\t"}{.lastState.terminated.reason}{"\t"}{.lastState.terminated.exitCode}{"\n"}{end})";

// CloudNativePG marks its primary with cnpg.io/instanceRole; other
// operators and older charts with role.
struct PrimaryLabel {
  // query is a jsonpath printing one label of a single pod; found is a log format whose {} takes
  // the pod name.
  const char* query;
  const char* found;
};
// For each pod the instanceRole label is asked before role.
constexpr PrimaryLabel kPrimaryLabels[] = {
    {R"(jsonpath={.metadata.labels.cnpg\.io/instanceRole})",
     "Found primary pod via cnpg.io/instanceRole: {}"},
    {"jsonpath={.metadata.labels.role}",
     "Found primary pod via role label: {}"},
};

// This is a substring test, not a prefix test: "cache" matches "cache-0" and also "my-cache-x".
// Matches keep the listing's order.
std::vector<std::string> namesContaining(const std::vector<std::string>& names,
                                         const std::string& part) {
  std::vector<std::string> matching;
  for (const std::string& name : names) {
    if (name.find(part) != std::string::npos) matching.push_back(name);
  }
  return matching;
}

// Split at "\n" without trimming, empty lines skipped.
std::vector<std::string> rawLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // start <= size lets the last segment be read when no newline ends it. "a\n\nb" gives "a" and
  // "b", "a\n" gives only "a", and empty text gives none.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace

Expected<std::string> KubernetesBackend::podForService(
    const Context& ctx, Duration limit, const std::string& service) {
  // boundedRunner ties every kubectl command of the lookup to ctx and limit.
  return podForServiceWith(boundedRunner(ctx, limit), service);
}

Expected<std::vector<std::string>> KubernetesBackend::allPods(
    const Context& ctx, Duration limit, const std::string& service) {
  return allPodsWith(boundedRunner(ctx, limit), service);
}

Expected<std::string> KubernetesBackend::podForServiceWith(
    const KubectlRun& run, const std::string& service) {
  // A cached service is answered with no kubectl call, so only its first lookup runs the queries.
  if (std::optional<std::string> cached = cachedPod(service)) return *cached;
  for (const std::string& selector : podSelectors(service)) {
    CommandOutput listed = run(
        {"get", "pods", "-n", namespace_, "-l", selector, "-o", kPodNameQuery});
    // A failed listing under one selector only moves on to the next, but output that kubectlNames
    // rejects ends the lookup at once.
    if (listed.error) continue;
    Expected<std::vector<std::string>> pods =
        kubectlNames("pod", listed.output);
    if (!pods) return pods.error();
    if (pods->empty()) continue;
    std::string chosen;
    // The primary is sought only among several pods; if none carries a primary label, the first
    // listed pod is taken.
    if (pods->size() > 1) chosen = findPrimaryPod(run, *pods);
    if (chosen.empty()) chosen = pods->front();
    cachePod(service, chosen);
    return chosen;
  }
  // Once every selector has failed or come up empty, the whole namespace is listed. Unlike the
  // selector queries, a failure here is returned.
  CommandOutput all =
      run({"get", "pods", "-n", namespace_, "-o", kPodNameQuery});
  if (all.error) return all.error;
  Expected<std::vector<std::string>> allPods = kubectlNames("pod", all.output);
  if (!allPods) return allPods.error();
  const std::vector<std::string> named = namesContaining(*allPods, service);
  if (named.empty()) {
    return errorf("no pods found for service {} in namespace {}", service,
                  namespace_);
  }
  // The first name match is cached without a primary check.
  cachePod(service, named.front());
  return named.front();
}

// The labels are checked pod by pod, so an earlier pod with only the role
// label wins over a later one with the CloudNativePG label. A failed query
// counts as "not the primary".
std::string KubernetesBackend::findPrimaryPod(
    const KubectlRun& run, const std::vector<std::string>& pods) {
  // Each pod costs up to two queries, so three pods may take six before "" is returned. The output
  // must be exactly "primary"; any other value, or a failed query, moves on.
  for (const std::string& pod : pods) {
    for (const PrimaryLabel& label : kPrimaryLabels) {
      CommandOutput role =
          run({"get", "pod", pod, "-n", namespace_, "-o", label.query});
      if (!role.error && role.output == "primary") {
        // fmt::runtime is needed because the format comes from a table pointer, not a literal
        // checked at compile time.
        log::debug(fmt::format(fmt::runtime(label.found), pod));
        return pod;
      }
    }
  }
  return "";
}

Expected<std::vector<std::string>> KubernetesBackend::allPodsWith(
    const KubectlRun& run, const std::string& service) {
  // Unlike podForServiceWith, no cache is read or written, and the whole list under the first
  // selector yielding pods is returned.
  for (const std::string& selector : podSelectors(service)) {
    CommandOutput listed = run(
        {"get", "pods", "-n", namespace_, "-l", selector, "-o", kPodNameQuery});
    if (listed.error) continue;
    Expected<std::vector<std::string>> pods =
        kubectlNames("pod", listed.output);
    // A parse failure is returned at once, like a non-empty list.
    if (!pods || !pods->empty()) return pods;
  }
  CommandOutput all =
      run({"get", "pods", "-n", namespace_, "-o", kPodNameQuery});
  if (all.error) {
    return wrapf(all.error, "failed to list pods in namespace {}", namespace_);
  }
  Expected<std::vector<std::string>> allPods = kubectlNames("pod", all.output);
  if (!allPods) return allPods.error();
  std::vector<std::string> named = namesContaining(*allPods, service);
  if (named.empty()) {
    // Wrapping errNoPodsMatched lets serviceReplicas tell "no matching pods" apart from a failed
    // query.
    return wrapf(errNoPodsMatched(),
                 "no pods found for service {} in namespace {}", service,
                 namespace_);
  }
  return named;
}

Expected<std::vector<std::string>> KubernetesBackend::podStatuses(
    const Context& ctx, const std::string& service) {
  // There is no limit and no cache, so phases are read afresh on every call.
  const KubectlRun run = boundedRunner(ctx, kNoLimit);
  for (const std::string& selector : podSelectors(service)) {
    CommandOutput listed = run({"get", "pods", "-n", namespace_, "-l", selector,
                                "-o", kPodPhaseQuery});
    if (listed.error) continue;
    std::vector<std::string> phases = nonEmptyLines(listed.output);
    if (!phases.empty()) return phases;
  }
  CommandOutput all =
      run({"get", "pods", "-n", namespace_, "-o", kPodNamePhaseQuery});
  if (all.error) return all.error;
  std::vector<std::string> phases;
  // Lines without exactly one ";" are skipped. "cache-0;Running" with service "cache" keeps
  // "Running"; no match gives an empty list, not an error.
  for (const std::string& line : rawLines(all.output)) {
    const std::size_t first = line.find(';');
    if (first == std::string::npos ||
        line.find(';', first + 1) != std::string::npos) {
      continue;
    }
    if (line.substr(0, first).find(service) == std::string::npos) continue;
    phases.push_back(line.substr(first + 1));
  }
  return phases;
}

Expected<std::vector<Replica>> KubernetesBackend::serviceReplicas(
    const Context& ctx, const std::string& service) {
  Expected<std::vector<std::string>> pods =
      allPods(ctx, kReplicaQueryLimit, service);
  // A service with no matching pods has no replicas, which is not an error.
  if (!pods && isError(pods.error(), errNoPodsMatched())) {
    return std::vector<Replica>();
  }
  if (!pods) {
    return wrapf(pods.error(), "failed to enumerate {} pods", service);
  }
  std::vector<Replica> replicas;
  for (const std::string& pod : *pods) {
    // Each pod's statuses are queried through runner_ under ctx and 60 s, and the first failure
    // abandons the whole list.
    CommandOutput statuses = runner_.runCommandContext(
        ctx, kReplicaQueryLimit, "kubectl",
        {"get", "pod", pod, "-n", namespace_, "-o", kContainerStatusQuery});
    if (statuses.error) {
      return wrapf(statuses.error,
                   "failed to read container statuses for pod {}", pod);
    }
    Expected<std::vector<Replica>> containers =
        parsePodContainerStatuses(service, pod, statuses.output);
    if (!containers) return containers.error();
    replicas.insert(replicas.end(), containers->begin(), containers->end());
  }
  // Sorting by pod, then container, makes the order independent of the listing order.
  std::sort(replicas.begin(), replicas.end(),
            [](const Replica& a, const Replica& b) {
              if (a.pod != b.pod) return a.pod < b.pod;
              return a.container < b.container;
            });
  return replicas;
}

}  // namespace korvalen
