// KorvalenOps: the one facade through which commands reach a deployment.
//
// It owns the process's Configuration, the CommandRunner shared by the
// backends, the backends themselves (created from their registrations on
// first need) and the one backend selected for the rest of the process. Every
// operation that needs the deployment selects the backend first and returns
// that failure unchanged.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "config/configuration.h"
#include "config/environment_lookup.h"
#include "core/context.h"
#include "core/duration.h"
#include "core/error.h"
#include "env/backend_registry.h"
#include "env/environment_backend.h"
#include "exec/command_runner.h"

namespace korvalen {

class KorvalenOps {
 public:
  // `environment` is the tool's own environment, read for credentials and
  // their fallbacks. `runner` runs every command (tests hand in a scripted
  // one); `backends` are the kinds of deployment selection may choose.
  KorvalenOps(Configuration config, EnvironmentLookup environment,
              std::shared_ptr<const CommandRunner> runner,
              BackendRegistry backends);
  KorvalenOps(const KorvalenOps&) = delete;
  KorvalenOps& operator=(const KorvalenOps&) = delete;
  ~KorvalenOps();

  Configuration& config() { return config_; }
  const Configuration& config() const { return config_; }
  const CommandRunner& executor() const { return *executor_; }
  // The tool's own environment, as the process services read it.
  const EnvironmentLookup& environment() const { return environment_; }

  // Selects the backend, logs its target and discovers the credentials,
  // running their commands under `ctx`.
  Error detectEnvironment(const Context& ctx);

  // The backends to probe, each once, by their probe ranks: Kubernetes
  // first when a namespace is configured, else Docker first.
  std::vector<EnvironmentBackend*> backendOrder();

  // The selected backend, selecting it on the first call that succeeds.
  Expected<EnvironmentBackend*> ensureBackend();

  // The selected backend's operations of the same name, under the run's
  // `ctx`. The forms with a `limit` bound each command by it; the others
  // run until the command ends or `ctx` is done.
  CommandOutput exec(const Context& ctx, const std::string& service,
                     const Command& command, const ExecOptions& options = {});
  CommandOutput exec(const Context& ctx, Duration limit,
                     const std::string& service, const Command& command,
                     const ExecOptions& options = {});
  CommandOutput execStream(const Context& ctx, const std::string& service,
                           const Command& command,
                           const ExecOptions& options = {});
  CommandPipe execStreamPipe(const Context& ctx, const std::string& service,
                             const Command& command,
                             const ExecOptions& options = {});
  Error copyTo(const Context& ctx, const std::string& service,
               const std::string& localPath, const std::string& containerPath);
  Error copyFrom(const Context& ctx, const std::string& service,
                 const std::string& containerPath,
                 const std::string& localPath);
  Error startServices(const Context& ctx, const ServiceList& services);
  Error startServices(const Context& ctx, Duration limit,
                      const ServiceList& services);
  Error stopServices(const Context& ctx, const ServiceList& services);
  Expected<bool> isServiceRunning(const Context& ctx,
                                  const std::string& service);
  // What an operator runs by hand to do the same, or empty when no backend
  // can be selected.
  std::string manualExecCommand(const std::string& service,
                                const Command& command);
  std::string manualStartCommand(const ServiceList& services);

  // Fills the six credential fields of the configuration from the tool's
  // environment, the containers and the fallbacks; fails only when no
  // backend can be selected. No credential value is ever logged.
  Error fetchDatabaseCredentials(const Context& ctx);
  void loadCredentialsFromEnvironment();
  Error fetchNeo4jCredentials(const Context& ctx);
  Error fetchPostgresCredentials(const Context& ctx);
  // Takes database, user and password from a connection URL.
  void applyPrefectConnection(const std::string& url);

  // The product version in the API server, or "unknown".
  std::string getKorvalenVersion(const Context& ctx);
  // The address under which services reach the API server, or empty.
  std::string getKorvalenInternalAddress(const Context& ctx);
  // Options for commands of the product's client tools in task-worker:
  // the internal address and a page size of 1 to 200.
  ExecOptions buildTaskWorkerExecOpts(const Context& ctx,
                                      const std::optional<ExecOptions>& extra);
  // Copies the script to remotePath in the service's container, runs
  // command there with its output logged line by line, and removes both
  // copies again.
  CommandOutput executeScriptWithOpts(const Context& ctx,
                                      const std::string& service,
                                      const std::string& script,
                                      const std::string& remotePath,
                                      const ExecOptions& options,
                                      const Command& command);

 private:
  // The backend of `registration`, created on first need.
  EnvironmentBackend& backendOf(const BackendRegistration& registration);
  void applyNeo4jFallbacks();
  void applyPostgresFallbacks();
  CommandOutput runCopiedScript(const Context& ctx, const std::string& service,
                                const std::string& localPath,
                                const std::string& remotePath,
                                const ExecOptions& options,
                                const Command& command);
  void removeRemoteScript(const Context& ctx, const std::string& service,
                          const std::string& remotePath);

  Configuration config_;
  EnvironmentLookup environment_;
  std::shared_ptr<const CommandRunner> executor_;
  EnvironmentBackend* backend_ = nullptr;
  BackendRegistry registry_;
  // By registration name; filled as backends are first needed.
  std::map<std::string, std::unique_ptr<EnvironmentBackend>> backends_;
  std::string korvalenInternalAddress_;
  // What the facade looks up once and keeps (the selected backend, the
  // credentials, the internal address) may be asked for by collectors
  // running side by side: each lookup holds its lock to the end, so the
  // second asker waits for the first one's answer instead of racing it.
  std::recursive_mutex selectionMutex_;
  std::mutex credentialsMutex_;
  std::mutex addressMutex_;
};

}  // namespace korvalen
