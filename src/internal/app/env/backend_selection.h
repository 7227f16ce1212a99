// Choosing the backend whose deployment a run targets.
#pragma once

#include <vector>

#include "core/error.h"
#include "env/environment_backend.h"

namespace korvalen {

// Probes the backends in order and returns the first whose detect()
// succeeds; later ones are not probed. A backend that lacks its tool or
// finds no deployment is skipped; other failures are reported together
// ("environment detection errors: ...") when no backend succeeds.
Expected<EnvironmentBackend*> selectBackend(
    const std::vector<EnvironmentBackend*>& order);

}  // namespace korvalen
