// The backend for a Korvalen deployment run as a Docker Compose project on
// this machine. Everything goes through `docker` child processes.
#pragma once

#include <string>
#include <vector>

#include "config/configuration.h"
#include "core/context.h"
#include "core/duration.h"
#include "env/backend_registry.h"
#include "env/docker/compose_ps.h"
#include "env/docker/docker_exec_args.h"
#include "env/environment_backend.h"
#include "exec/command_runner.h"

namespace korvalen {

class DockerBackend final : public EnvironmentBackend {
 public:
  // Both are shared with the facade and outlive the backend. `config`'s
  // project is read by detect() and written back when one was detected.
  DockerBackend(Configuration& config, const CommandRunner& runner);

  std::string name() const override { return "docker"; }
  std::string info() const override { return project_; }
  Error detect() override;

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

  Error copyFrom(const Context& ctx, Duration limit, const std::string& service,
                 const std::string& containerPath,
                 const std::string& localPath) override;
  Error copyTo(const Context& ctx, Duration limit, const std::string& service,
               const std::string& localPath,
               const std::string& containerPath) override;
  bool copiesToEveryReplica() const override { return true; }

  Error start(const Context& ctx, Duration limit,
              const ServiceList& services) override;
  Error stop(const Context& ctx, const ServiceList& services) override;
  Expected<bool> isRunning(const Context& ctx,
                           const std::string& service) override;
  // docker compose -p PROJECT exec SERVICE COMMAND...
  std::string manualExecCommand(const std::string& service,
                                const Command& command) const override;
  // docker compose -p PROJECT start SERVICE...
  std::string manualStartCommand(const ServiceList& services) const override;

  Expected<std::vector<Replica>> serviceReplicas(
      const Context& ctx, const std::string& service) override;
  CommandPipe replicaLogs(const Context& ctx, const Replica& replica,
                          std::int64_t tail, bool previous,
                          const LogsSince& since) override;
  Expected<std::string> metrics(const Context& ctx) override;
  // Runs the benchmark image as a throw-away container on the project's
  // network.
  Expected<std::string> runBenchmark(const Context& ctx,
                                     const std::string& image,
                                     const std::string& name) override;
  // From the image of the API server's container.
  Expected<std::string> korvalenEdition(const Context& ctx) override;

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
  std::string benchmarkNetwork(const Context& ctx);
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
