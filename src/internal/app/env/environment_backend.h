// The one interface through which every subsystem reaches a deployment.
//
// A backend turns each request into docker or kubectl argument lists run by
// a CommandRunner. Every operation that runs a command takes the run's
// context first: cancelling it kills the command. Where an operation takes
// a `limit`, that bounds each of its commands; kNoLimit
// (exec/command_runner.h) leaves them bounded by the context alone.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/duration.h"
#include "core/error.h"
#include "core/io.h"
#include "env/exec_options.h"
#include "env/helm_release.h"
#include "env/replica.h"
#include "exec/command_runner.h"

namespace korvalen {

using Command = std::vector<std::string>;
using ServiceList = std::vector<std::string>;

// The oldest point of a container's log to read; nullopt reads the whole
// log (still within the line limit).
using LogsSince = std::optional<std::chrono::sys_seconds>;

// A started command that reads from a caller's stream: call wait exactly
// once. On a start failure only `error` is set.
struct [[nodiscard]] CommandWait {
  WaitFunction wait;
  Error error;
};

class EnvironmentBackend {
 public:
  virtual ~EnvironmentBackend() = default;

  // "docker" or "kubernetes".
  virtual std::string name() const = 0;

  // The Compose project or the Kubernetes namespace; empty before detect()
  // succeeded.
  virtual std::string info() const = 0;

  // Finds the target. Success makes info() non-empty and writes an
  // automatically found target back into the configuration. A missing tool
  // wraps errCLINotAvailable() (unless the user configured a target for this
  // backend); no deployment of this kind wraps errEnvironmentNotFound();
  // anything else wraps neither.
  virtual Error detect() = 0;

  // Runs command (words, no shell) in the service's container; standard
  // output and error combined and trimmed.
  virtual CommandOutput exec(const Context& ctx, Duration limit,
                             const std::string& service, const Command& command,
                             const ExecOptions& options = {}) = 0;

  // As exec, standard output and error apart, each trimmed.
  virtual SeparateOutput execSeparate(const Context& ctx, Duration limit,
                                      const std::string& service,
                                      const Command& command,
                                      const ExecOptions& options = {}) = 0;

  // As exec in exactly that container, with no options.
  virtual CommandOutput execReplica(const Context& ctx, Duration limit,
                                    const Replica& replica,
                                    const Command& command) = 0;
  virtual SeparateOutput execReplicaSeparate(const Context& ctx, Duration limit,
                                             const Replica& replica,
                                             const Command& command) = 0;

  // As exec, logging each output line at info level as it comes; the result
  // is the untrimmed standard output.
  virtual CommandOutput execStream(const Context& ctx,
                                   const std::string& service,
                                   const Command& command,
                                   const ExecOptions& options = {}) = 0;

  // Standard output as a reader, for large outputs such as database dumps;
  // the wait function appends standard error to a failure.
  virtual CommandPipe execStreamPipe(const Context& ctx,
                                     const std::string& service,
                                     const Command& command,
                                     const ExecOptions& options = {}) = 0;

  // Feeds `input` to the command's standard input.
  virtual CommandWait execWritePipe(const Context& ctx,
                                    const std::string& service,
                                    const Command& command,
                                    const ExecOptions& options,
                                    Reader& input) = 0;

  // Copies a file or directory out of the service's container.
  virtual Error copyFrom(const Context& ctx, Duration limit,
                         const std::string& service,
                         const std::string& containerPath,
                         const std::string& localPath) = 0;

  // Copies a local file into the service's container.
  virtual Error copyTo(const Context& ctx, Duration limit,
                       const std::string& service, const std::string& localPath,
                       const std::string& containerPath) = 0;

  // Whether copyTo into a service lands in every one of its containers
  // (Compose copies to each replica) rather than only in the one that exec
  // reaches (a pod), which says where a copied file must be removed again.
  virtual bool copiesToEveryReplica() const = 0;

  // Starts the services in the given order; none is a successful no-op.
  virtual Error start(const Context& ctx, Duration limit,
                      const ServiceList& services) = 0;

  // Stops the services; none is a successful no-op.
  virtual Error stop(const Context& ctx, const ServiceList& services) = 0;

  virtual Expected<bool> isRunning(const Context& ctx,
                                   const std::string& service) = 0;

  // The command lines an operator runs by hand where the tool had to give
  // up, as words for a POSIX shell: `command` in the service's container,
  // and the start of the stopped services.
  virtual std::string manualExecCommand(const std::string& service,
                                        const Command& command) const = 0;
  virtual std::string manualStartCommand(const ServiceList& services) const = 0;

  // Every container of the service, stopped ones included; empty when the
  // service is not deployed.
  virtual Expected<std::vector<Replica>> serviceReplicas(
      const Context& ctx, const std::string& service) = 0;

  // The last `tail` lines of one container's log, of those written at or
  // after `since` when it is set. `previous` asks for the previous
  // instance's log, which only Kubernetes keeps.
  virtual CommandPipe replicaLogs(const Context& ctx, const Replica& replica,
                                  std::int64_t tail, bool previous,
                                  const LogsSince& since) = 0;

  // The platform tool's resource-usage table of the running containers or
  // pods.
  virtual Expected<std::string> metrics(const Context& ctx) = 0;

  // Runs the benchmark image as a throw-away container or pod called `name`
  // beside the deployment and removes it again; the result is its report.
  virtual Expected<std::string> runBenchmark(const Context& ctx,
                                             const std::string& image,
                                             const std::string& name) = 0;

  // What only some kinds of deployment can tell; the defaults say nothing.

  // "community", "enterprise", or empty when unknown.
  virtual Expected<std::string> korvalenEdition(const Context& /*ctx*/) {
    return std::string();
  }

  // The product's Helm release, or nullopt without Helm metadata.
  virtual Expected<std::optional<HelmRelease>> helmRelease(
      const Context& /*ctx*/) {
    return std::optional<HelmRelease>();
  }
};

}  // namespace korvalen
