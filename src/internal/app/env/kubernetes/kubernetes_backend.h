// The backend for a Korvalen deployment in one Kubernetes namespace.
// Everything goes through `kubectl` child processes, with the operator's
// current context and credentials.
//
// A service is found through its pods' labels (podSelectors) and, failing
// that, through pod names that contain the service name. Stopping a
// service scales its Deployment or StatefulSet to 0 and remembers the
// count it had, which starting restores.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "config/configuration.h"
#include "core/context.h"
#include "core/duration.h"
#include "env/backend_registry.h"
#include "env/environment_backend.h"
#include "env/kubernetes/kubectl_exec_args.h"
#include "env/kubernetes/kubernetes_workloads.h"
#include "exec/command_runner.h"

namespace korvalen {

// "no pods matched the service": no pod of the namespace belongs to the
// service, by label or by name. A service without pods is no failure for
// serviceReplicas, which tests for this by identity.
const Error& errNoPodsMatched();

// A Deployment or StatefulSet: kind "deployment" or "statefulset", as
// kubectl takes it.
struct WorkloadRef {
  std::string kind;
  std::string name;

  // "kind/name", as `kubectl scale` takes it and the replica counts are
  // kept under.
  std::string key() const { return kind + "/" + name; }
};

class KubernetesBackend final : public EnvironmentBackend {
 public:
  // Both are shared with the facade and outlive the backend. `config`'s
  // namespace is read by detect() and written back when one was detected.
  KubernetesBackend(Configuration& config, const CommandRunner& runner);

  std::string name() const override { return "kubernetes"; }
  std::string info() const override { return namespace_; }
  Error detect() override;

  // The commands into a service run in the pod podForService picks, each
  // pod lookup command bounded by the same limit.
  CommandOutput exec(const Context& ctx, Duration limit,
                     const std::string& service, const Command& command,
                     const ExecOptions& options = {}) override;
  SeparateOutput execSeparate(const Context& ctx, Duration limit,
                              const std::string& service,
                              const Command& command,
                              const ExecOptions& options = {}) override;
  CommandOutput execReplica(const Context& ctx, Duration limit,
                            const Replica& replica,
                            const Command& command) override;
  SeparateOutput execReplicaSeparate(const Context& ctx, Duration limit,
                                     const Replica& replica,
                                     const Command& command) override;
  CommandOutput execStream(const Context& ctx, const std::string& service,
                           const Command& command,
                           const ExecOptions& options = {}) override;
  CommandPipe execStreamPipe(const Context& ctx, const std::string& service,
                             const Command& command,
                             const ExecOptions& options = {}) override;
  CommandWait execWritePipe(const Context& ctx, const std::string& service,
                            const Command& command, const ExecOptions& options,
                            Reader& input) override;

  // The pod lookup of a copy has a limit of its own.
  Error copyFrom(const Context& ctx, Duration limit, const std::string& service,
                 const std::string& containerPath,
                 const std::string& localPath) override;
  Error copyTo(const Context& ctx, Duration limit, const std::string& service,
               const std::string& localPath,
               const std::string& containerPath) override;
  bool copiesToEveryReplica() const override { return false; }

  // Scales each service's workload to the count stop() saw, else to 1.
  Error start(const Context& ctx, Duration limit,
              const ServiceList& services) override;
  // Scales each service's workload to 0, remembering its count.
  Error stop(const Context& ctx, const ServiceList& services) override;
  // Whether any pod of the service is in phase Running.
  Expected<bool> isRunning(const Context& ctx,
                           const std::string& service) override;
  // kubectl exec -n NAMESPACE POD -- COMMAND..., with the pod last used for
  // the service.
  std::string manualExecCommand(const std::string& service,
                                const Command& command) const override;
  // One kubectl scale per service, to the count start() would restore,
  // joined by "; ".
  std::string manualStartCommand(const ServiceList& services) const override;

  // Every container of every pod of the service, sorted by pod, then by
  // container.
  Expected<std::vector<Replica>> serviceReplicas(
      const Context& ctx, const std::string& service) override;
  CommandPipe replicaLogs(const Context& ctx, const Replica& replica,
                          std::int64_t tail, bool previous,
                          const LogsSince& since) override;
  Expected<std::string> metrics(const Context& ctx) override;
  // Runs the benchmark image as a throw-away pod in the namespace.
  Expected<std::string> runBenchmark(const Context& ctx,
                                     const std::string& image,
                                     const std::string& name) override;
  // From the chart labels of the namespace's workloads.
  Expected<std::optional<HelmRelease>> helmRelease(const Context& ctx) override;

  // The pod a command for the service runs in: a cached one, else the
  // first pod of the first selector that lists any (the primary when it
  // lists several), else the first pod whose name contains the service
  // name. Each lookup command is bounded by `limit` under `ctx`.
  Expected<std::string> podForService(const Context& ctx, Duration limit,
                                      const std::string& service);
  // Every pod of the service, in kubectl's order.
  Expected<std::vector<std::string>> allPods(const Context& ctx, Duration limit,
                                             const std::string& service);
  // The phases of the service's pods; possibly none.
  Expected<std::vector<std::string>> podStatuses(const Context& ctx,
                                                 const std::string& service);

  // The Deployment, else the StatefulSet, that runs the service.
  Expected<WorkloadRef> findWorkloadResource(const Context& ctx,
                                             const std::string& service);
  Expected<int> replicaCount(const Context& ctx, const WorkloadRef& workload);
  Error scaleResource(const Context& ctx, const WorkloadRef& workload,
                      int count);
  // Scales each service's workload to `count`, stopping at the first
  // failure; forgets the cached pods once all of at least one succeeded.
  Error scaleServices(const Context& ctx, const ServiceList& services,
                      int count);

 private:
  // Runs one kubectl command, bounded by `limit` under `ctx`.
  using KubectlRun = std::function<CommandOutput(const KubectlArguments&)>;
  KubectlRun boundedRunner(const Context& ctx, Duration limit) const;

  Expected<WorkloadRef> findWorkloadWith(const KubectlRun& run,
                                         const std::string& service);
  Expected<std::vector<KubernetesWorkload>> listWorkloadsWith(
      const KubectlRun& run, const std::string& kind);
  Error startWith(const KubectlRun& run, const ServiceList& services);
  KubectlArguments scaleArguments(const WorkloadRef& workload, int count) const;
  // The count stop() saw for the workload, else 1.
  int restoredCount(const std::string& key) const;

  Expected<std::string> podForServiceWith(const KubectlRun& run,
                                          const std::string& service);
  std::string findPrimaryPod(const KubectlRun& run,
                             const std::vector<std::string>& pods);
  Expected<std::vector<std::string>> allPodsWith(const KubectlRun& run,
                                                 const std::string& service);
  std::optional<WorkloadRef> workloadByLabels(const KubectlRun& run,
                                              const std::string& kind,
                                              const std::string& service);

  // The kubectl call running `command` in `pod`, or the error of finding
  // the pod.
  Expected<KubectlExec> execCall(Expected<std::string> pod,
                                 const Command& command,
                                 const ExecOptions& options,
                                 bool attachInput = false) const;
  std::string inPod(const std::string& pod, const std::string& path) const;
  void deleteBenchmarkPod(const std::string& name);

  // The caches below are shared by collectors that run side by side; each
  // access holds cacheMutex_, never across a command.
  std::optional<std::string> cachedPod(const std::string& service) const;
  void cachePod(const std::string& service, const std::string& pod);
  void forgetPods();
  void rememberStopped(const std::string& service, const WorkloadRef& workload);
  std::optional<WorkloadRef> stoppedWorkload(const std::string& service) const;
  void saveReplicaCount(const std::string& key, int count);
  bool hasSavedCount(const std::string& key) const;

  Configuration& config_;
  const CommandRunner& runner_;
  std::string namespace_;
  mutable std::mutex cacheMutex_;
  // Service to pod, until the next scaling.
  std::map<std::string, std::string> podCache_;
  // WorkloadRef::key() to the count stop() saw, for the whole process.
  std::map<std::string, int> replicaCache_;
  // Service to the workload that stop() or start() scaled, for the
  // command an operator runs by hand.
  std::map<std::string, WorkloadRef> stoppedWorkloads_;
};

// The Kubernetes entry in the backend list: probed first when a namespace
// is configured, else last.
BackendRegistration kubernetesBackendRegistration();

// The namespaces that hold pods labelled app.kubernetes.io/name=korvalen,
// sorted and without repeats. A listing refused for lack of rights says
// so; any other failure of it counts as no deployment
// (errEnvironmentNotFound).
Expected<std::vector<std::string>> listKubernetesNamespaces(
    const CommandRunner& runner);

}  // namespace korvalen
