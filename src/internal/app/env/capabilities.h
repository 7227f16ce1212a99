// Optional capabilities of a backend. Callers ask with dynamic_cast and
// fall back when the selected backend lacks one.
//
// `limit` bounds every command of the operation under `ctx`.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/duration.h"
#include "core/error.h"
#include "env/environment_backend.h"
#include "env/helm_release.h"
#include "env/replica.h"
#include "exec/command_runner.h"

namespace korvalen {

class ContextExecer {
 public:
  virtual ~ContextExecer() = default;
  // As EnvironmentBackend::exec, bounded.
  virtual CommandOutput execContext(const Context& ctx, Duration limit,
                                    const std::string& service,
                                    const Command& command,
                                    const ExecOptions& options = {}) = 0;
};

class SeparateExecer {
 public:
  virtual ~SeparateExecer() = default;
  // Standard output and error apart, each trimmed.
  virtual SeparateOutput execSeparateContext(
      const Context& ctx, Duration limit, const std::string& service,
      const Command& command, const ExecOptions& options = {}) = 0;
};

class ReplicaExecer {
 public:
  virtual ~ReplicaExecer() = default;
  // Runs in exactly that container, with no options.
  virtual CommandOutput execReplica(const Context& ctx, Duration limit,
                                    const Replica& replica,
                                    const Command& command) = 0;
};

class SeparateReplicaExecer {
 public:
  virtual ~SeparateReplicaExecer() = default;
  virtual SeparateOutput execReplicaSeparate(const Context& ctx, Duration limit,
                                             const Replica& replica,
                                             const Command& command) = 0;
};

class ContextCopier {
 public:
  virtual ~ContextCopier() = default;
  // As EnvironmentBackend::copyFrom, bounded.
  virtual Error copyFromContext(const Context& ctx, Duration limit,
                                const std::string& service,
                                const std::string& containerPath,
                                const std::string& localPath) = 0;
};

// The bundle primitives that run commands, under a caller's context, so
// that an interrupted collection kills their commands too.
class ContextCollectPrimitives {
 public:
  virtual ~ContextCollectPrimitives() = default;
  // As CollectBackend::serviceReplicas.
  virtual Expected<std::vector<Replica>> serviceReplicasContext(
      const Context& ctx, const std::string& service) = 0;
  // As CollectBackend::metrics.
  virtual Expected<std::string> metricsContext(const Context& ctx) = 0;
  // As EnvironmentBackend::copyTo, bounded.
  virtual Error copyToContext(const Context& ctx, Duration limit,
                              const std::string& service,
                              const std::string& localPath,
                              const std::string& containerPath) = 0;
};

// Starting services under a caller's context: the restart after a backup
// runs under a clean-up context that the stop signal did not cancel.
class ContextServiceStarter {
 public:
  virtual ~ContextServiceStarter() = default;
  // As EnvironmentBackend::start, bounded.
  virtual Error startContext(const Context& ctx, Duration limit,
                             const ServiceList& services) = 0;
};

// The command lines an operator runs by hand where the tool had to give
// up, as words for a POSIX shell.
class ManualCommands {
 public:
  virtual ~ManualCommands() = default;
  // Runs `command` in the service's container.
  virtual std::string manualExecCommand(const std::string& service,
                                        const Command& command) const = 0;
  // Starts the stopped services again.
  virtual std::string manualStartCommand(const ServiceList& services) const = 0;
};

class EditionDetector {
 public:
  virtual ~EditionDetector() = default;
  // "community", "enterprise", or empty when unknown.
  virtual Expected<std::string> korvalenEdition() = 0;
};

class Benchmarker {
 public:
  virtual ~Benchmarker() = default;
  // Runs the benchmark image as a throw-away container or pod called `name`
  // beside the deployment and removes it again; the result is its report.
  virtual Expected<std::string> runBenchmark(const Context& ctx,
                                             const std::string& image,
                                             const std::string& name) = 0;
};

class DeploymentDescriber {
 public:
  virtual ~DeploymentDescriber() = default;
  // The product's Helm release, or nullopt without Helm metadata.
  virtual Expected<std::optional<HelmRelease>> helmRelease() = 0;
};

}  // namespace korvalen
