// The Deployments and StatefulSets behind the services: finding them,
// scaling them, and so stopping and starting services.
#include <fmt/format.h>

#include <charconv>

#include "core/ascii_case.h"
#include "core/log.h"
#include "core/shell_words.h"
#include "core/text_trim.h"
#include "env/kubernetes/kubernetes_backend.h"
#include "env/text_lines.h"

namespace korvalen {
namespace {

// Searched in this order by findWorkloadWith, so any Deployment match, even a plain name match,
// wins over a StatefulSet match for the same service.
constexpr const char* kWorkloadKinds[] = {"deployment", "statefulset"};
// Prints one workload name per line; nonEmptyLines then drops the blank line after the last name.
constexpr const char* kWorkloadNameQuery =
    R"(jsonpath={range .items[*]}{.metadata.name}{"\n"}{end})";

// Returns the first workload in list order that any selector matches, against either its selector
// labels or its pod template labels. Workload order outranks selector order, so a later selector
// that matches an earlier workload wins. Returns null for an empty list or when nothing matches;
// the pointer points into workloads and is valid only while that vector lives.
const KubernetesWorkload* workloadMatchingSelectors(
    const std::vector<KubernetesWorkload>& workloads,
    const std::vector<std::string>& selectors) {
  for (const KubernetesWorkload& workload : workloads) {
    for (const std::string& selector : selectors) {
      if (selectorMatchesLabels(selector, workload.selectorLabels) ||
          selectorMatchesLabels(selector, workload.templateLabels)) {
        return &workload;
      }
    }
  }
  return nullptr;
}

// Accepts only a whole decimal integer: "3" gives 3, while "3x" stops early and "" parses nothing,
// so both become an error that quotes the text. from_chars takes a leading minus, so "-1" gives
// -1, and callers decide what a non-positive count means.
Expected<int> parseReplicaCount(const std::string& text) {
  int count = 0;
  const char* end = text.data() + text.size();
  auto [stop, failure] = std::from_chars(text.data(), end, count);
  if (failure != std::errc() || stop != end || text.empty()) {
    return errorf("invalid replica count \"{}\"", text);
  }
  return count;
}

}  // namespace

// Workload labels first, then the selector and pod template labels of
// every workload of the kind, then workload names; the first kind that
// gives one wins. Failed commands only move the search on.
Expected<WorkloadRef> KubernetesBackend::findWorkloadResource(
    const Context& ctx, const std::string& service) {
  // kNoLimit: the search's kubectl calls get no per-command time limit and run only under ctx.
  return findWorkloadWith(boundedRunner(ctx, kNoLimit), service);
}

Expected<WorkloadRef> KubernetesBackend::findWorkloadWith(
    const KubectlRun& run, const std::string& service) {
  for (const char* kind : kWorkloadKinds) {
    // The label queries run first and end the search on a hit; the full JSON list is fetched only
    // when they find nothing.
    if (auto found = workloadByLabels(run, kind, service)) return *found;
    Expected<std::vector<KubernetesWorkload>> workloads =
        listWorkloadsWith(run, kind);
    // When the JSON list cannot be fetched or parsed, the cheaper name query below is tried
    // instead of giving up on the kind.
    if (workloads) {
      if (const KubernetesWorkload* matched =
              workloadMatchingSelectors(*workloads, podSelectors(service))) {
        return WorkloadRef{kind, matched->name};
      }
      for (const KubernetesWorkload& workload : *workloads) {
        // Plain substring test: service "cache" matches "kv-cache", and any other name that
        // contains it, and the first name in list order is taken.
        if (workload.name.find(service) != std::string::npos) {
          return WorkloadRef{kind, workload.name};
        }
      }
      // A list that worked but matched nothing skips the name query, which would only see the same
      // names.
      continue;
    }
    CommandOutput names =
        run({"get", kind, "-n", namespace_, "-o", kWorkloadNameQuery});
    // A failed name query moves on to the next kind, so errors of earlier commands are never
    // returned; only "no workloads found" is.
    if (names.error) continue;
    for (const std::string& name : nonEmptyLines(names.output)) {
      if (name.find(service) != std::string::npos) {
        return WorkloadRef{kind, name};
      }
    }
  }
  return makeError("no workloads found");
}

std::optional<WorkloadRef> KubernetesBackend::workloadByLabels(
    const KubectlRun& run, const std::string& kind,
    const std::string& service) {
  // Selectors are tried in podSelectors order. A failing or empty query tries the next one, and
  // the first name kubectl lists is taken even when several match.
  for (const std::string& selector : podSelectors(service)) {
    CommandOutput listed = run({"get", kind, "-n", namespace_, "-l", selector,
                                "-o", kWorkloadNameQuery});
    if (listed.error) continue;
    std::vector<std::string> names = nonEmptyLines(listed.output);
    if (!names.empty()) return WorkloadRef{kind, names.front()};
  }
  return std::nullopt;
}

Expected<std::vector<KubernetesWorkload>> KubernetesBackend::listWorkloadsWith(
    const KubectlRun& run, const std::string& kind) {
  // A failing command and unparseable output both come back as the error; findWorkloadWith treats
  // either one as a reason to fall back.
  CommandOutput listed = run({"get", kind, "-n", namespace_, "-o", "json"});
  if (listed.error) return listed.error;
  return parseWorkloadList(listed.output);
}

// A workload with no replica count in its manifest prints nothing, which is
// no count.
Expected<int> KubernetesBackend::replicaCount(const Context& ctx,
                                              const WorkloadRef& workload) {
  CommandOutput count = boundedRunner(
      ctx, kNoLimit)({"get", workload.kind, workload.name, "-n", namespace_,
                      "-o", "jsonpath={.spec.replicas}"});
  if (count.error) return count.error;
  // trimSpace removes the whitespace kubectl prints around the value, so "3\n" reads as 3, and
  // empty output becomes the parse error.
  return parseReplicaCount(trimSpace(count.output));
}

Error KubernetesBackend::scaleResource(const Context& ctx,
                                       const WorkloadRef& workload, int count) {
  // Only the command's error is kept; kubectl's output is discarded.
  return boundedRunner(ctx, kNoLimit)(scaleArguments(workload, count)).error;
}

KubectlArguments KubernetesBackend::scaleArguments(const WorkloadRef& workload,
                                                   int count) const {
  // The flag is built as a single word, so a count of 0 gives "--replicas=0".
  return {"scale", "-n", namespace_, workload.key(),
          fmt::format("--replicas={}", count)};
}

int KubernetesBackend::restoredCount(const std::string& key) const {
  std::lock_guard lock(cacheMutex_);
  auto saved = replicaCache_.find(key);
  // The count saved under key is used only when it is positive, otherwise 1: a saved 3 gives 3,
  // while a missing key or a saved 0 gives 1. The read happens under cacheMutex_, the lock that
  // guards replicaCache_.
  return saved != replicaCache_.end() && saved->second > 0 ? saved->second : 1;
}

Error KubernetesBackend::scaleServices(const Context& ctx,
                                       const ServiceList& services, int count) {
  // Each service is resolved again and scaled in turn. The first failure returns at once, so
  // earlier services stay at count and later ones are not touched.
  for (const std::string& service : services) {
    Expected<WorkloadRef> workload = findWorkloadResource(ctx, service);
    if (!workload) {
      return wrapf(workload.error(), "failed to resolve workload for {}",
                   service);
    }
    if (Error err = scaleResource(ctx, *workload, count)) {
      return wrapf(err, "failed to scale {} ({}) to {} replicas", service,
                   workload->key(), count);
    }
  }
  // The pods of a scaled workload are new pods with new names.
  if (!services.empty()) forgetPods();
  return Error();
}

// Earlier services stay scaled when a later one fails. Every command gets
// the whole limit.
Error KubernetesBackend::start(const Context& ctx, Duration limit,
                               const ServiceList& services) {
  return startWith(boundedRunner(ctx, limit), services);
}

Error KubernetesBackend::startWith(const KubectlRun& run,
                                   const ServiceList& services) {
  for (const std::string& service : services) {
    // Resolution and scaling both go through run, so each of their commands is bounded by the
    // limit passed to start.
    Expected<WorkloadRef> workload = findWorkloadWith(run, service);
    if (!workload) {
      return wrapf(workload.error(), "failed to resolve workload for {}",
                   service);
    }
    // Recorded on start as well as on stop, so manualStartCommand can name the workload of any
    // service this backend has resolved here.
    rememberStopped(service, *workload);
    const std::string key = workload->key();
    const int count = restoredCount(key);
    // Only the log line depends on a saved count; with none saved the scale still runs, using
    // restoredCount's 1.
    if (hasSavedCount(key)) {
      log::debug(fmt::format("Restoring replica count for {}: {}", key, count));
    }
    if (Error err = run(scaleArguments(*workload, count)).error) {
      return wrapf(err, "failed to scale {} ({}) to {} replicas", service, key,
                   count);
    }
  }
  // Runs whenever the loop finishes, even for an empty list, since cached pod names go stale once
  // a workload is rescaled.
  forgetPods();
  return Error();
}

// One `kubectl scale` per workload, as each gets back its own count.
std::string KubernetesBackend::manualStartCommand(
    const ServiceList& services) const {
  // Lines are joined with "; ", so two services give two kubectl scale commands in one string.
  std::string commands;
  for (const std::string& service : services) {
    const std::optional<WorkloadRef> known = stoppedWorkload(service);
    std::string line;
    if (known) {
      KubectlArguments words{"kubectl"};
      KubectlArguments scale =
          scaleArguments(*known, restoredCount(known->key()));
      words.insert(words.end(), scale.begin(), scale.end());
      line = shellCommandLine(words);
    } else {
      // Without a remembered workload the line is a template with a placeholder and one replica,
      // for the user to fill in; only the namespace is quoted.
      line = fmt::format("kubectl scale -n {} <workload of {}> --replicas=1",
                         shellCommandLine({namespace_}), service);
    }
    if (!commands.empty()) commands += "; ";
    commands += line;
  }
  return commands;
}

std::string KubernetesBackend::manualExecCommand(const std::string& service,
                                                 const Command& command) const {
  const std::optional<std::string> cached = cachedPod(service);
  // A cached pod name is shell-quoted; without one, the placeholder is left as is for the user to
  // replace.
  const std::string pod =
      cached ? shellCommandLine({*cached}) : "<pod of " + service + ">";
  // "--" keeps the command's own words, such as "-c", from being read as kubectl options.
  KubectlArguments rest{"--"};
  rest.insert(rest.end(), command.begin(), command.end());
  return fmt::format("kubectl exec -n {} {} {}", shellCommandLine({namespace_}),
                     pod, shellCommandLine(rest));
}

// The counts are read first, in a pass whose failures are ignored: a
// workload whose count cannot be read still has to stop, and start()
// brings it back with one replica.
Error KubernetesBackend::stop(const Context& ctx, const ServiceList& services) {
  // A service that cannot be resolved is skipped here and fails later in scaleServices with its
  // own error.
  for (const std::string& service : services) {
    Expected<WorkloadRef> workload = findWorkloadResource(ctx, service);
    if (!workload) continue;
    rememberStopped(service, *workload);
    Expected<int> count = replicaCount(ctx, *workload);
    // A count of zero or less is not saved, so stopping an already stopped workload leaves the
    // count saved before in place.
    if (!count || *count <= 0) continue;
    saveReplicaCount(workload->key(), *count);
    log::debug(
        fmt::format("Saved replica count for {}: {}", workload->key(), *count));
  }
  // Each service is resolved again here, and the first failure of that pass is the one returned.
  return scaleServices(ctx, services, 0);
}

Expected<bool> KubernetesBackend::isRunning(const Context& ctx,
                                            const std::string& service) {
  Expected<std::vector<std::string>> phases = podStatuses(ctx, service);
  if (!phases) return phases.error();
  for (const std::string& phase : *phases) {
    // One pod whose phase reads "running" in any case, such as "RUNNING", is enough; an empty
    // phase list gives false, not an error.
    if (asciiLower(phase) == "running") return true;
  }
  return false;
}

}  // namespace korvalen
