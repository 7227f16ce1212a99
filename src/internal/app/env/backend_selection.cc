#include "env/backend_selection.h"

#include <fmt/format.h>

#include "core/log.h"
#include "env/errors.h"

namespace korvalen {
namespace {

// Expected absences: the operator simply does not use this kind of
// deployment, which is no reason to fail.
bool isAbsence(const Error& err) {
  return isError(err, errEnvironmentNotFound()) ||
         isError(err, errCLINotAvailable());
}

}  // namespace

// Every probe's error stays in the chain of the one reported, absences
// included: what a client printed, or that it was not found on PATH, is
// what the operator needs to act on.
Expected<EnvironmentBackend*> selectBackend(
    const std::vector<EnvironmentBackend*>& order) {
  std::vector<std::string> failures;
  std::vector<Error> probes;
  for (EnvironmentBackend* backend : order) {
    Error err = backend->detect();
    if (!err) {
      for (const Error& probe : probes) consumeError(probe);
      log::info(fmt::format("Detected {} environment ({})", backend->name(),
                            backend->info()));
      return backend;
    }
    if (isAbsence(err)) {
      log::debug(fmt::format("Skipping {} backend: {}", backend->name(), err));
    } else {
      failures.push_back(fmt::format("{}: {}", backend->name(), err));
    }
    probes.push_back(std::move(err));
  }
  if (!failures.empty()) {
    return Error::of<ErrorNode>(fmt::format("environment detection errors: {}",
                                            fmt::join(failures, "; ")),
                                std::move(probes));
  }
  return Error::of<ErrorNode>("no Korvalen environment detected",
                              std::move(probes));
}

}  // namespace korvalen
