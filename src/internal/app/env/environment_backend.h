// The abstraction through which every subsystem reaches a deployment.
//
// A backend turns each request into docker or kubectl argument lists run by
// a CommandRunner. Operations without a limit run until the command ends.
#pragma once

#include <string>
#include <vector>

#include "core/error.h"
#include "core/io.h"
#include "env/exec_options.h"
#include "exec/command_runner.h"

namespace korvalen {

using Command = std::vector<std::string>;
using ServiceList = std::vector<std::string>;

// A started command that reads from a caller's stream: call wait exactly
// once. On a start failure only `error` is set.
struct [[nodiscard]] CommandWait {
  WaitFunction wait;
  Error error;
};

class EnvironmentBackend {
 public:
  virtual ~EnvironmentBackend() = default;

  // Copies a file or directory out of the service's container.
  virtual Error copyFrom(const std::string& service,
                         const std::string& containerPath,
                         const std::string& localPath) = 0;

  // Copies a local file into the service's container.
  virtual Error copyTo(const std::string& service, const std::string& localPath,
                       const std::string& containerPath) = 0;

  // Finds the target. Success makes info() non-empty and writes an
  // automatically found target back into the configuration. A missing tool
  // wraps errCLINotAvailable() (unless the user configured a target for this
  // backend); no deployment of this kind wraps errEnvironmentNotFound();
  // anything else wraps neither.
  virtual Error detect() = 0;

  // Runs command (words, no shell) in the service's container; standard
  // output and error combined and trimmed.
  virtual CommandOutput exec(const std::string& service, const Command& command,
                             const ExecOptions& options = {}) = 0;

  // As exec, logging each output line at info level as it comes; the result
  // is the untrimmed standard output.
  virtual CommandOutput execStream(const std::string& service,
                                   const Command& command,
                                   const ExecOptions& options = {}) = 0;

  // Standard output as a reader, for large outputs such as database dumps;
  // the wait function appends standard error to a failure.
  virtual CommandPipe execStreamPipe(const std::string& service,
                                     const Command& command,
                                     const ExecOptions& options = {}) = 0;

  // Feeds `input` to the command's standard input.
  virtual CommandWait execWritePipe(const std::string& service,
                                    const Command& command,
                                    const ExecOptions& options,
                                    Reader& input) = 0;

  // The Compose project or the Kubernetes namespace; empty before detect()
  // succeeded.
  virtual std::string info() const = 0;

  virtual Expected<bool> isRunning(const std::string& service) = 0;

  // "docker" or "kubernetes".
  virtual std::string name() const = 0;

  // Starts the services in the given order; none is a successful no-op.
  virtual Error start(const ServiceList& services) = 0;

  // Stops the services; none is a successful no-op.
  virtual Error stop(const ServiceList& services) = 0;
};

}  // namespace korvalen
