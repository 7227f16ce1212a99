// The backend for a Korvalen deployment run as a Docker Compose project on
// this machine. Everything goes through `docker` child processes.
#pragma once

#include <string>
#include <vector>

#include "config/configuration.h"
#include "core/context.h"
#include "core/duration.h"
#include "env/backend_registry.h"
#include "env/capabilities.h"
#include "env/collect_backend.h"
#include "env/docker/compose_ps.h"
#include "env/docker/docker_exec_args.h"
#include "exec/command_runner.h"

namespace korvalen {

class DockerBackend final : public CollectBackend,
                            public ContextExecer,
                            public SeparateExecer,
                            public ReplicaExecer,
                            public SeparateReplicaExecer,
                            public ContextCopier,
                            public ContextCollectPrimitives,
                            public ContextServiceStarter,
                            public ManualCommands,
                            public EditionDetector,
                            public Benchmarker {
 public:
  // Both are shared with the facade and outlive the backend. `config`'s
  // project is read by detect() and written back when one was detected.
  DockerBackend(Configuration& config, const CommandRunner& runner);

  Error copyFrom(const std::string& service, const std::string& containerPath,
                 const std::string& localPath) override;
  Error copyTo(const std::string& service, const std::string& localPath,
               const std::string& containerPath) override;
  Error detect() override;
  CommandOutput exec(const std::string& service, const Command& command,
                     const ExecOptions& options = {}) override;
  CommandOutput execStream(const std::string& service, const Command& command,
                           const ExecOptions& options = {}) override;
  CommandPipe execStreamPipe(const std::string& service, const Command& command,
                             const ExecOptions& options = {}) override;
  // Holds the whole input in memory before the command starts.
  CommandWait execWritePipe(const std::string& service, const Command& command,
                            const ExecOptions& options, Reader& input) override;
  std::string info() const override { return project_; }
  Expected<bool> isRunning(const std::string& service) override;
  std::string name() const override { return "docker"; }
  Error start(const ServiceList& services) override;
  Error stop(const ServiceList& services) override;

  // These two run under interruptionContext(); the run's context is
  // handed over with their ...Context forms.
  Expected<std::string> metrics() override;
  bool copiesToEveryReplica() const override { return true; }
  CommandPipe replicaLogs(const Context& ctx, const Replica& replica,
                          std::int64_t tail, bool previous) override;
  Expected<std::vector<Replica>> serviceReplicas(
      const std::string& service) override;

  CommandOutput execContext(const Context& ctx, Duration limit,
                            const std::string& service, const Command& command,
                            const ExecOptions& options = {}) override;
  SeparateOutput execSeparateContext(const Context& ctx, Duration limit,
                                     const std::string& service,
                                     const Command& command,
                                     const ExecOptions& options = {}) override;
  CommandOutput execReplica(const Context& ctx, Duration limit,
                            const Replica& replica,
                            const Command& command) override;
  SeparateOutput execReplicaSeparate(const Context& ctx, Duration limit,
                                     const Replica& replica,
                                     const Command& command) override;
  Error copyFromContext(const Context& ctx, Duration limit,
                        const std::string& service,
                        const std::string& containerPath,
                        const std::string& localPath) override;
  Expected<std::vector<Replica>> serviceReplicasContext(
      const Context& ctx, const std::string& service) override;
  Expected<std::string> metricsContext(const Context& ctx) override;
  Error copyToContext(const Context& ctx, Duration limit,
                      const std::string& service, const std::string& localPath,
                      const std::string& containerPath) override;
  Error startContext(const Context& ctx, Duration limit,
                     const ServiceList& services) override;
  // docker compose -p PROJECT exec SERVICE COMMAND...
  std::string manualExecCommand(const std::string& service,
                                const Command& command) const override;
  // docker compose -p PROJECT start SERVICE...
  std::string manualStartCommand(const ServiceList& services) const override;
  Expected<std::string> korvalenEdition() override;

  // Runs the benchmark image as a throw-away container on the project's
  // network.
  Expected<std::string> runBenchmark(const Context& ctx,
                                     const std::string& image,
                                     const std::string& name) override;

 private:
  Arguments compose(const Arguments& rest) const;
  Expected<DockerExec> execCall(const std::string& service,
                                const Command& command,
                                const ExecOptions& options,
                                bool attachInput = false) const;
  Error confirmConfiguredProject(const std::vector<std::string>& listed);
  Error chooseDetectedProject(const std::vector<std::string>& listed);
  Expected<std::vector<ComposePSContainer>> composePSContainers(
      const Context& ctx, bool all, const ServiceList& services);
  std::string benchmarkNetwork();
  void removeBenchmarkContainer(const std::string& name);

  Configuration& config_;
  const CommandRunner& runner_;
  std::string project_;
};

// The Docker Compose backend's entry in the backend list: probed first
// when a project is configured, else after a configured namespace and
// before Kubernetes' automatic detection.
BackendRegistration dockerBackendRegistration();

}  // namespace korvalen
