// Running external programs as child processes.
#pragma once

#include "exec/command_runner.h"

namespace korvalen {

// The real CommandRunner. It holds no state: one instance may be shared,
// and any fresh instance behaves the same. Children start with the tool's
// environment and working directory, /dev/null (or the given input) as
// standard input, each as the leader of its own process group, which is
// what a passed limit or a cancelled context kills (see ChildProcess and
// ChildSupervisor).
class CommandExecutor final : public CommandRunner {
 public:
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
};

}  // namespace korvalen
