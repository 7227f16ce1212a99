#include "support/test_ops.h"

#include <utility>

#include "cli/command_services.h"
#include "exec/command_executor.h"

namespace korvalen::testing {

EnvironmentLookup environmentOf(std::map<std::string, std::string> variables) {
  return [variables = std::move(variables)](const std::string& name) {
    auto found = variables.find(name);
    return found == variables.end() ? std::string() : found->second;
  };
}

std::unique_ptr<KorvalenOps> makeTestOps(
    Configuration config, EnvironmentLookup environment,
    std::shared_ptr<const CommandRunner> runner) {
  if (!runner) runner = std::make_shared<const CommandExecutor>();
  return std::make_unique<KorvalenOps>(
      std::move(config), std::move(environment), std::move(runner),
      cli::standardBackends());
}

}  // namespace korvalen::testing
