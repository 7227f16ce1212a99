// KorvalenOps: the one facade through which commands reach a deployment.
//
// It owns the process's Configuration, the CommandRunner shared by both
// backends, the backends themselves (created on first need) and the one
// backend selected for the rest of the process. Every operation that needs
// the deployment selects the backend first and returns that failure
// unchanged.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/collect_options.h"
#include "cli/configuration.h"
#include "cli/environment_lookup.h"
#include "core/error.h"
#include "env/docker_backend.h"
#include "env/environment_backend.h"
#include "exec/command_runner.h"

namespace korvalen {

class KorvalenOps {
 public:
  // `environment` is the tool's own environment, read for credentials and
  // their fallbacks. Without a runner, a CommandExecutor runs the commands;
  // tests hand in a scripted one.
  explicit KorvalenOps(Configuration config,
                       EnvironmentLookup environment = processEnvironment(),
                       std::unique_ptr<const CommandRunner> runner = nullptr);
  KorvalenOps(const KorvalenOps&) = delete;
  KorvalenOps& operator=(const KorvalenOps&) = delete;
  ~KorvalenOps();

  Configuration& config() { return config_; }
  const Configuration& config() const { return config_; }
  const CommandRunner& executor() const { return *executor_; }

  // Collects a troubleshooting bundle into options.outputDir.
  Error collectBundle(const CollectOptions& options);

  // Selects the backend, logs its target and discovers the credentials.
  Error detectEnvironment();

  // The backends to probe: Kubernetes first when a namespace is
  // configured, else Docker first; each once.
  std::vector<EnvironmentBackend*> backendOrder();

  // The selected backend, selecting it on the first call that succeeds.
  Expected<EnvironmentBackend*> ensureBackend();

  // The selected backend's operations of the same name.
  CommandOutput exec(const std::string& service, const Command& command,
                     const ExecOptions& options = {});
  CommandOutput execStream(const std::string& service, const Command& command,
                           const ExecOptions& options = {});
  CommandPipe execStreamPipe(const std::string& service, const Command& command,
                             const ExecOptions& options = {});
  Error copyTo(const std::string& service, const std::string& localPath,
               const std::string& containerPath);
  Error copyFrom(const std::string& service, const std::string& containerPath,
                 const std::string& localPath);
  Error startServices(const ServiceList& services);
  Error stopServices(const ServiceList& services);
  Expected<bool> isServiceRunning(const std::string& service);

  // Fills the six credential fields of the configuration from the tool's
  // environment, the containers and the fallbacks; fails only when no
  // backend can be selected. No credential value is ever logged.
  Error fetchDatabaseCredentials();
  void loadCredentialsFromEnvironment();
  Error fetchNeo4jCredentials();
  Error fetchPostgresCredentials();
  // Takes database, user and password from a connection URL.
  void applyPrefectConnection(const std::string& url);

  // The product version in the API server, or "unknown".
  std::string getKorvalenVersion();
  // The address under which services reach the API server, or empty.
  std::string getKorvalenInternalAddress();
  // Options for commands of the product's client tools in task-worker:
  // the internal address and a page size of 1 to 200.
  ExecOptions buildTaskWorkerExecOpts(const std::optional<ExecOptions>& extra);
  // Copies the script to remotePath in the service's container, runs
  // command there with its output logged line by line, and removes both
  // copies again.
  CommandOutput executeScriptWithOpts(const std::string& service,
                                      const std::string& script,
                                      const std::string& remotePath,
                                      const ExecOptions& options,
                                      const Command& command);

 private:
  DockerBackend& dockerBackend();
  EnvironmentBackend& kubernetesBackend();
  void applyNeo4jFallbacks();
  void applyPostgresFallbacks();
  CommandOutput runCopiedScript(const std::string& service,
                                const std::string& localPath,
                                const std::string& remotePath,
                                const ExecOptions& options,
                                const Command& command);
  void removeRemoteScript(const std::string& service,
                          const std::string& remotePath);

  Configuration config_;
  EnvironmentLookup environment_;
  std::unique_ptr<const CommandRunner> executor_;
  EnvironmentBackend* backend_ = nullptr;
  std::unique_ptr<DockerBackend> dockerBackend_;
  std::unique_ptr<EnvironmentBackend> kubernetesBackend_;
  std::string korvalenInternalAddress_;
};

// The facade around a configuration with the start-up defaults read from
// `environment` and the working directory, running real commands.
std::unique_ptr<KorvalenOps> newKorvalenOps(
    const EnvironmentLookup& environment);

}  // namespace korvalen
