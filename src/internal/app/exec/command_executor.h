// Running external programs as child processes.
#pragma once

#include "exec/command_runner.h"

namespace korvalen {

// The real CommandRunner. It holds nothing but its output limit: one
// instance may be shared, and any fresh instance with the same limit
// behaves the same. Children start with the tool's environment and working
// directory, /dev/null (or the given input) as standard input, each as the
// leader of its own process group, which is what a passed limit or a
// cancelled context kills (see ChildProcess and ChildSupervisor). Programs
// are looked up on the absolute directories of PATH only (findProgram).
class CommandExecutor final : public CommandRunner {
 public:
  explicit CommandExecutor(std::size_t outputLimit = kDefaultOutputLimit)
      : outputLimit_(outputLimit) {}

  std::size_t outputLimit() const override { return outputLimit_; }

  CommandOutput runCommand(
      const std::string& name, const std::vector<std::string>& args,
      const CommandInput& input = std::nullopt) const override;

  Error runCommandQuiet(
      const std::string& name, const std::vector<std::string>& args,
      const CommandInput& input = std::nullopt) const override;

  CommandOutput runCommandContext(
      const Context& ctx, Duration limit, const std::string& name,
      const std::vector<std::string>& args,
      const CommandInput& input = std::nullopt) const override;

  SeparateOutput runCommandSeparateContext(
      const Context& ctx, Duration limit, const std::string& name,
      const std::vector<std::string>& args,
      const CommandInput& input = std::nullopt) const override;

  CommandPipe runCommandPipe(
      const std::string& name, const std::vector<std::string>& args,
      const CommandInput& input = std::nullopt) const override;

  CommandPipe runCommandPipeContext(
      const Context& ctx, Duration limit, const std::string& name,
      const std::vector<std::string>& args,
      const CommandInput& input = std::nullopt) const override;

  CommandPipe runCommandCombinedPipeContext(
      const Context& ctx, Duration limit, const std::string& name,
      const std::vector<std::string>& args,
      const CommandInput& input = std::nullopt) const override;

  CommandOutput runCommandWithStream(
      const std::string& name, const std::vector<std::string>& args,
      const CommandInput& input = std::nullopt) const override;

  CommandOutput runCommandWithStreamContext(
      const Context& ctx, Duration limit, const std::string& name,
      const std::vector<std::string>& args,
      const CommandInput& input = std::nullopt) const override;

 private:
  std::size_t outputLimit_;
};

}  // namespace korvalen
