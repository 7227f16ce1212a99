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

Expected<EnvironmentBackend*> selectBackend(
    const std::vector<EnvironmentBackend*>& order) {
  std::vector<std::string> failures;
  for (EnvironmentBackend* backend : order) {
    Error err = backend->detect();
    if (!err) {
      log::info(fmt::format("Detected {} environment ({})", backend->name(),
                            backend->info()));
      return backend;
    }
    if (isAbsence(err)) {
      log::debug(fmt::format("Skipping {} backend: {}", backend->name(), err));
    } else {
      failures.push_back(fmt::format("{}: {}", backend->name(), err));
    }
  }
  if (!failures.empty()) {
    return errorf("environment detection errors: {}",
                  fmt::join(failures, "; "));
  }
  return makeError("no Korvalen environment detected");
}

}  // namespace korvalen
