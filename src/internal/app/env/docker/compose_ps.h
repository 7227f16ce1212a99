// Rows of `docker compose ps --format json`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "env/replica.h"

namespace korvalen {

// The members the tool reads; every other member is ignored.
struct ComposePSContainer {
  std::string name;     // without a leading "/"
  std::string service;  // the Compose service
  std::string state;
  std::string image;
  std::string labels;  // "key=value" pairs joined by commas
  // For the bundle's report only: "Up 3 minutes", "Exited (137) ...", and
  // the exit code (none when absent or not an integer).
  std::string status{};
  std::optional<std::int64_t> exitCode{};

  friend bool operator==(const ComposePSContainer&,
                         const ComposePSContainer&) = default;
};

// Both shapes Compose has printed: one JSON array (older releases) or one
// object per line. Members are matched by exact name first, then without
// regard to letter case; each must be a JSON string (null counts as
// empty), but for ExitCode, which is read when it is an integer. One-off
// containers of `compose run` are dropped.
Expected<std::vector<ComposePSContainer>> parseComposePSContainers(
    std::string_view text);

// The rows of `service` that have a name, as replicas sorted by container,
// with the row's state, status and (unless running) exit code.
std::vector<Replica> replicasFromComposePS(
    const std::string& service, const std::vector<ComposePSContainer>& rows);

// The edition of the first row of `service` that names an image; empty
// when there is none or its image is not the product's.
std::string editionFromContainers(const std::string& service,
                                  const std::vector<ComposePSContainer>& rows);

}  // namespace korvalen
