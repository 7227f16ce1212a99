// The facade's backends, their selection and the delegating operations.
#include "env/korvalen_ops.h"

#include <algorithm>
#include <utility>

#include "core/log.h"
#include "env/backend_selection.h"

namespace korvalen {

// Only stores its arguments; no backend is created or probed until an operation first needs one.
KorvalenOps::KorvalenOps(Configuration config, EnvironmentLookup environment,
                         std::shared_ptr<const CommandRunner> runner,
                         BackendRegistry backends)
    : config_(std::move(config)),
      environment_(std::move(environment)),
      executor_(std::move(runner)),
      registry_(std::move(backends)) {}

KorvalenOps::~KorvalenOps() = default;

EnvironmentBackend& KorvalenOps::backendOf(
    const BackendRegistration& registration) {
  // Backends are cached by registration name, so repeated ordering reuses one instance and keeps
  // what an earlier detect found. Two registrations sharing a name share the instance the first
  // one created.
  std::unique_ptr<EnvironmentBackend>& backend = backends_[registration.name];
  if (!backend) backend = registration.create(config_, *executor_);
  return *backend;
}

std::vector<EnvironmentBackend*> KorvalenOps::backendOrder() {
  std::vector<const BackendRegistration*> registrations;
  for (const BackendRegistration& registration : registry_) {
    registrations.push_back(&registration);
  }
  // stable_sort keeps registry order among equal ranks. With ranks 1 and 0, the second
  // registration is probed first.
  std::stable_sort(
      registrations.begin(), registrations.end(),
      [this](const BackendRegistration* a, const BackendRegistration* b) {
        return a->probeRank(config_) < b->probeRank(config_);
      });
  std::vector<EnvironmentBackend*> order;
  for (const BackendRegistration* registration : registrations) {
    // Every registered backend is created here, including those that selectBackend ends up not
    // choosing.
    order.push_back(&backendOf(*registration));
  }
  return order;
}

// Nothing is kept after a failure, so the next call probes afresh.
Expected<EnvironmentBackend*> KorvalenOps::ensureBackend() {
  // The lock makes concurrent first calls select only once; after a success, backend_ is returned
  // without probing again.
  std::lock_guard lock(selectionMutex_);
  if (backend_ != nullptr) return backend_;
  Expected<EnvironmentBackend*> selected = selectBackend(backendOrder());
  if (selected) backend_ = *selected;
  return selected;
}

Error KorvalenOps::detectEnvironment(const Context& ctx) {
  log::info("Detecting Korvalen deployment environment...");
  Expected<EnvironmentBackend*> backend = ensureBackend();
  if (!backend) return backend.error();
  // The target is logged only when info() is non-empty.
  if (std::string target = (*backend)->info(); !target.empty()) {
    log::info("Target: " + target);
  }
  // Credentials are fetched after every call, even when the backend was already selected by an
  // earlier one.
  if (Error err = fetchDatabaseCredentials(ctx)) {
    return wrapError(err, "could not fetch database credentials");
  }
  return Error();
}

CommandOutput KorvalenOps::exec(const Context& ctx, const std::string& service,
                                const Command& command,
                                const ExecOptions& options) {
  // Without a limit, the command is bounded by the context alone.
  return exec(ctx, kNoLimit, service, command, options);
}

CommandOutput KorvalenOps::exec(const Context& ctx, Duration limit,
                                const std::string& service,
                                const Command& command,
                                const ExecOptions& options) {
  // Each delegating operation selects the backend first, so any of them can trigger detection. A
  // selection failure comes back in that operation's own result type, here with empty output.
  Expected<EnvironmentBackend*> backend = ensureBackend();
  if (!backend) return CommandOutput{"", backend.error()};
  return (*backend)->exec(ctx, limit, service, command, options);
}

CommandOutput KorvalenOps::execStream(const Context& ctx,
                                      const std::string& service,
                                      const Command& command,
                                      const ExecOptions& options) {
  Expected<EnvironmentBackend*> backend = ensureBackend();
  if (!backend) return CommandOutput{"", backend.error()};
  return (*backend)->execStream(ctx, service, command, options);
}

CommandPipe KorvalenOps::execStreamPipe(const Context& ctx,
                                        const std::string& service,
                                        const Command& command,
                                        const ExecOptions& options) {
  Expected<EnvironmentBackend*> backend = ensureBackend();
  // Only the error is set: the reader and the wait function are empty, so a caller must check the
  // error before touching either.
  if (!backend) return CommandPipe{{}, {}, {}, backend.error()};
  return (*backend)->execStreamPipe(ctx, service, command, options);
}

Error KorvalenOps::copyTo(const Context& ctx, const std::string& service,
                          const std::string& localPath,
                          const std::string& containerPath) {
  Expected<EnvironmentBackend*> backend = ensureBackend();
  if (!backend) return backend.error();
  // This facade takes no limit for copies and always passes kNoLimit.
  return (*backend)->copyTo(ctx, kNoLimit, service, localPath, containerPath);
}

Error KorvalenOps::copyFrom(const Context& ctx, const std::string& service,
                            const std::string& containerPath,
                            const std::string& localPath) {
  Expected<EnvironmentBackend*> backend = ensureBackend();
  if (!backend) return backend.error();
  return (*backend)->copyFrom(ctx, kNoLimit, service, containerPath, localPath);
}

Error KorvalenOps::startServices(const Context& ctx,
                                 const ServiceList& services) {
  // Delegates with kNoLimit, so only the context bounds the start.
  return startServices(ctx, kNoLimit, services);
}

Error KorvalenOps::startServices(const Context& ctx, Duration limit,
                                 const ServiceList& services) {
  Expected<EnvironmentBackend*> backend = ensureBackend();
  if (!backend) return backend.error();
  return (*backend)->start(ctx, limit, services);
}

Error KorvalenOps::stopServices(const Context& ctx,
                                const ServiceList& services) {
  Expected<EnvironmentBackend*> backend = ensureBackend();
  if (!backend) return backend.error();
  // Stop takes no limit in the backend interface either, so only the context bounds it.
  return (*backend)->stop(ctx, services);
}

Expected<bool> KorvalenOps::isServiceRunning(const Context& ctx,
                                             const std::string& service) {
  Expected<EnvironmentBackend*> backend = ensureBackend();
  if (!backend) return backend.error();
  return (*backend)->isRunning(ctx, service);
}

std::string KorvalenOps::manualExecCommand(const std::string& service,
                                           const Command& command) {
  Expected<EnvironmentBackend*> backend = ensureBackend();
  // The selection error is not passed on; an empty string takes its place.
  if (!backend) return "";
  return (*backend)->manualExecCommand(service, command);
}

std::string KorvalenOps::manualStartCommand(const ServiceList& services) {
  Expected<EnvironmentBackend*> backend = ensureBackend();
  if (!backend) return "";
  return (*backend)->manualStartCommand(services);
}

}  // namespace korvalen
