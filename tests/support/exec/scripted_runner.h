// A CommandRunner that answers from a script instead of running programs,
// for tests of argument vectors and of output parsing.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/duration.h"
#include "core/error.h"
#include "exec/command_runner.h"

namespace korvalen::testing {

// What a scripted command answers. `output` is what the operation returns
// as its text (combined output, or standard output for the separate and
// pipe variants), unchanged.
struct Reply {
  Reply() = default;
  explicit Reply(std::string out, std::string err = "", Error failure = {})
      : output(std::move(out)), stderrText(std::move(err)), error(failure) {}
  Reply(const Reply&) = default;
  Reply(Reply&&) = default;
  Reply& operator=(const Reply&) = default;
  Reply& operator=(Reply&&) = default;
  // A scripted failure is a pattern for answers, each of which owes its
  // own check; a reply never asked for drops nothing.
  ~Reply() {
    consumeError(error);
    consumeError(readError);
  }

  std::string output;
  std::string stderrText;
  Error error;
  // Pipes only: what happens to a read after `output`. With `readError`
  // the read fails with it; with `stalls` it blocks, as the pipe of a
  // command gone quiet, until the reader is closed; otherwise it ends.
  Error readError;
  bool stalls = false;
};

// A reply for a program that is not installed.
Reply notInstalled(const std::string& program);
// A reply for a command that exits with `status` after printing `output`.
Reply exitsWith(int status, std::string output = "");

// One call the code under test made.
struct Call {
  std::string method;             // "runCommand", "runCommandPipeContext", ...
  std::vector<std::string> argv;  // the program, then its arguments
  CommandInput input;
  std::optional<Duration> limit;
  // The context the caller handed over; none for the operations without.
  std::optional<Context> context;

  // The arguments joined by single spaces, program first, for messages.
  std::string text() const;
};

class ScriptedRunner final : public CommandRunner {
 public:
  // Answers the exact argument vector (program first) with `reply`; a later
  // entry for the same vector replaces an earlier one.
  void on(std::vector<std::string> argv, Reply reply);
  // Answers every vector that starts with `prefix` and has no exact entry;
  // the longest matching prefix wins.
  void onPrefix(std::vector<std::string> prefix, Reply reply);
  // Answers the exact vector's next calls with `first`, one reply each, in
  // order, before its other entries answer: a command that fails a few
  // times and then works.
  void firstOn(std::vector<std::string> argv, std::vector<Reply> first);

  // Every call so far, in order.
  std::vector<Call> calls() const;
  // The argument vectors of the calls so far, as text.
  std::vector<std::string> callTexts() const;
  // Forgets the calls so far, for tests that set a scene first.
  void clearCalls();

  // As the executor does, the operations that collect output keep at most
  // this many bytes of each text of a reply and report the rest as
  // truncated. kDefaultOutputLimit unless set.
  void setOutputLimit(std::size_t limit) { outputLimit_ = limit; }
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
  Reply answer(const char* method, const std::string& name,
               const std::vector<std::string>& args, const CommandInput& input,
               std::optional<Duration> limit,
               std::optional<Context> context = std::nullopt) const;
  CommandPipe pipeFrom(const Reply& reply) const;
  CommandOutput collected(const Reply& reply) const;
  SeparateOutput collectedSeparately(const Reply& reply) const;

  std::map<std::vector<std::string>, Reply> exact_;
  std::map<std::vector<std::string>, Reply> prefixes_;
  mutable std::map<std::vector<std::string>, std::deque<Reply>> first_;
  std::size_t outputLimit_ = kDefaultOutputLimit;
  mutable std::mutex mutex_;
  mutable std::vector<Call> calls_;
};

}  // namespace korvalen::testing
