// What bundle collection reads from the namespace beyond commands in pods:
// container logs, pod metrics, the Helm release, and the benchmark pod.
#include <fmt/format.h>

#include <chrono>

#include "core/log.h"
#include "core/time_text.h"
#include "env/command_error_line.h"
#include "env/kubernetes/helm_chart_labels.h"
#include "env/kubernetes/kubernetes_backend.h"
#include "exec/error_output.h"

namespace korvalen {
namespace {

using namespace std::chrono_literals;

constexpr Duration kPodLogsLimit = 5min;
constexpr Duration kTopLimit = 60s;
constexpr Duration kHelmLimit = 60s;
constexpr Duration kBenchmarkPodLimit = 10min;
constexpr Duration kBenchmarkCleanupLimit = 60s;
constexpr const char* kChartQuery =
    R"(jsonpath={range .items[*]}{.metadata.labels.helm\.sh/chart}{"\t"}{.metadata.annotations.meta\.helm\.sh/release-name}{"\n"}{end})";

}  // namespace

// Standard output and error of the container come interleaved on kubectl's
// standard output. Cancelling `ctx` kills the command, so an interrupted
// run does not wait for a long log. The window's start goes as
// --since-time, the one form that takes a point in time (--since takes a
// duration only), in RFC 3339 as kubectl requires.
CommandPipe KubernetesBackend::replicaLogs(const Context& ctx,
                                           const Replica& replica,
                                           std::int64_t tail, bool previous,
                                           const LogsSince& since) {
  KubectlArguments args{"logs",
                        "-n",
                        namespace_,
                        replica.pod,
                        "-c",
                        replica.container,
                        fmt::format("--tail={}", tail)};
  if (since) {
    args.push_back(fmt::format("--since-time={}", rfc3339UtcSeconds(*since)));
  }
  if (previous) args.push_back("--previous");
  return runner_.runCommandPipeContext(ctx, kPodLogsLimit, "kubectl", args);
}

Expected<std::string> KubernetesBackend::metrics(const Context& ctx) {
  CommandOutput top = runner_.runCommandContext(
      ctx, kTopLimit, "kubectl", {"top", "pods", "-n", namespace_});
  if (!top.error) return top.output;
  if (top.output.empty()) {
    return wrapError(top.error, "kubectl top pods failed");
  }
  return wrapWithText(
      top.error, fmt::format("kubectl top pods failed: {}: {}",
                             top.error.message(), errorOutputTail(top.output)));
}

Expected<std::optional<HelmRelease>> KubernetesBackend::helmRelease(
    const Context& ctx) {
  CommandOutput charts = runner_.runCommandContext(
      ctx, kHelmLimit, "kubectl",
      {"get", "deployments,statefulsets", "-n", namespace_, "-o", kChartQuery});
  if (charts.error) {
    return wrapf(charts.error, "failed to read Helm metadata from namespace {}",
                 namespace_);
  }
  return parseHelmChartLabels(charts.output);
}

// `--rm` deletes the pod when kubectl sees it end; a run killed by its
// limit or by cancellation never gets there, so the pod is deleted again
// on every way out.
void KubernetesBackend::deleteBenchmarkPod(const std::string& name) {
  CommandOutput removal = runner_.runCommandContext(
      Context::background(), kBenchmarkCleanupLimit, "kubectl",
      {"delete", "pod", name, "-n", namespace_, "--ignore-not-found=true",
       "--now"});
  if (removal.error) {
    log::debug(fmt::format("Failed to delete benchmark pod {}: {}", name,
                           removal.error));
  }
}

Expected<std::string> KubernetesBackend::runBenchmark(const Context& ctx,
                                                      const std::string& image,
                                                      const std::string& name) {
  CommandOutput run = runner_.runCommandContext(
      ctx, kBenchmarkPodLimit, "kubectl",
      {"run", name, "-n", namespace_, "--image=" + image,
       "--image-pull-policy=Always", "--restart=Never", "--attach", "--rm",
       "--quiet", "--pod-running-timeout=5m"});
  deleteBenchmarkPod(name);
  if (!run.error) return run.output;
  if (run.output.empty()) return wrapError(run.error, "kubectl run failed");
  return wrapWithText(
      run.error, fmt::format("kubectl run failed: {}: {}", run.error.message(),
                             commandErrorLine(run.output)));
}

}  // namespace korvalen
