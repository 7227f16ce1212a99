// `docker compose ls` as the project listing reads it. Each project's
// `compose ps -a` answers with the project name itself, so projects whose
// name mentions korvalen are kept.
#include <algorithm>

#include "env/docker/docker_projects.h"
#include "fuzz_check.h"

namespace korvalen {
namespace {

class ListingRunner : public CommandRunner {
 public:
  explicit ListingRunner(std::string listing) : listing_(std::move(listing)) {}

  CommandOutput runCommand(const std::string&,
                           const std::vector<std::string>& args,
                           const CommandInput& = std::nullopt) const override {
    // {"compose", "ls"} or {"compose", "-p", PROJECT, "ps", "-a"}
    if (args.size() > 2 && args[1] == "-p") return CommandOutput(args[2], {});
    return CommandOutput(listing_, {});
  }
  Error runCommandQuiet(const std::string&, const std::vector<std::string>&,
                        const CommandInput& = std::nullopt) const override {
    return unexpected();
  }
  CommandOutput runCommandContext(
      const Context&, Duration, const std::string&,
      const std::vector<std::string>&,
      const CommandInput& = std::nullopt) const override {
    return CommandOutput("", unexpected());
  }
  SeparateOutput runCommandSeparateContext(
      const Context&, Duration, const std::string&,
      const std::vector<std::string>&,
      const CommandInput& = std::nullopt) const override {
    return SeparateOutput("", "", unexpected());
  }
  CommandPipe runCommandPipe(
      const std::string&, const std::vector<std::string>&,
      const CommandInput& = std::nullopt) const override {
    return pipeFailure();
  }
  CommandPipe runCommandPipeContext(
      const Context&, Duration, const std::string&,
      const std::vector<std::string>&,
      const CommandInput& = std::nullopt) const override {
    return pipeFailure();
  }
  CommandPipe runCommandCombinedPipeContext(
      const Context&, Duration, const std::string&,
      const std::vector<std::string>&,
      const CommandInput& = std::nullopt) const override {
    return pipeFailure();
  }
  CommandOutput runCommandWithStream(
      const std::string&, const std::vector<std::string>&,
      const CommandInput& = std::nullopt) const override {
    return CommandOutput("", unexpected());
  }
  CommandOutput runCommandWithStreamContext(
      const Context&, Duration, const std::string&,
      const std::vector<std::string>&,
      const CommandInput& = std::nullopt) const override {
    return CommandOutput("", unexpected());
  }

 private:
  static Error unexpected() { return makeError("not part of the listing"); }
  static CommandPipe pipeFailure() {
    CommandPipe pipe;
    pipe.error = unexpected();
    return pipe;
  }

  std::string listing_;
};

}  // namespace
}  // namespace korvalen

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace korvalen;
  const ListingRunner runner{std::string(fuzz::bytes(data, size))};
  Expected<std::vector<std::string>> projects = listDockerProjects(runner);
  FUZZ_CHECK(projects);
  FUZZ_CHECK(std::is_sorted(projects->begin(), projects->end()));
  FUZZ_CHECK(std::adjacent_find(projects->begin(), projects->end()) ==
             projects->end());
  return 0;
}
