// The interface through which the tool runs external programs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/duration.h"
#include "core/error.h"
#include "core/io.h"

namespace korvalen {

// Bytes for the child's standard input, written and then closed; without
// it the child reads /dev/null. It may carry a secret, so no implementation
// logs it or puts it into an error.
using CommandInput = std::optional<std::string>;

// What an implementation keeps of one output stream at most. A container
// can print gigabytes within a dump's time limit; the tool must not hold
// them all.
inline constexpr std::size_t kDefaultOutputLimit = 64 * 1024 * 1024;

// The limit of a command that has none of its own: it runs until its
// context ends.
inline constexpr Duration kNoLimit = Duration::max();

// The part of one output stream that was not kept because the stream went
// past the output limit: the text holds the first `limit` bytes, and the
// `dropped` bytes after them were read and thrown away, so the command ran
// to its end as it would have otherwise. Empty when all was kept.
struct OutputTruncation {
  std::size_t limit = 0;
  std::uint64_t dropped = 0;

  explicit operator bool() const { return dropped > 0; }
};

// Output text and how the run ended. The text is there also on failure.
struct [[nodiscard]] CommandOutput {
  CommandOutput() = default;
  CommandOutput(std::string text, Error err, OutputTruncation cut = {})
      : output(std::move(text)), error(std::move(err)), truncation(cut) {}

  std::string output;
  Error error;
  OutputTruncation truncation;
};

struct [[nodiscard]] SeparateOutput {
  SeparateOutput() = default;
  SeparateOutput(std::string out, std::string err, Error failure,
                 OutputTruncation outCut = {}, OutputTruncation errCut = {})
      : stdoutText(std::move(out)),
        stderrText(std::move(err)),
        error(std::move(failure)),
        stdoutTruncation(outCut),
        stderrTruncation(errCut) {}

  std::string stdoutText;
  std::string stderrText;
  Error error;
  OutputTruncation stdoutTruncation;
  OutputTruncation stderrTruncation;
};

// Ends a piped command at once (its whole process group, SIGKILL). Meant for
// a consumer that gave up on the output and must not wait for ever in the
// wait function; does nothing once the command has been waited for.
using KillFunction = std::function<void()>;

// A started command whose output the caller reads. On a start failure only
// `error` is set: no reader, no wait, no kill, and nothing left running.
// Otherwise read `reader` to its end (or close it), then call `wait` exactly
// once. Dropping `wait` without calling it kills the command, so an early
// return of the caller never leaves a process or a zombie behind.
struct [[nodiscard]] CommandPipe {
  std::unique_ptr<ReadCloser> reader;
  WaitFunction wait;
  KillFunction kill;
  Error error;
};

// The nine ways of running a program. CommandExecutor is the real one;
// tests of code that parses command output substitute a scripted runner.
//
// `name` is looked up on PATH; `args` are passed unchanged, with no shell.
// `limit` bounds the run under `ctx`: when either ends, the command is
// killed. Every implementation declares the same default for `input` (no
// input), so calls read the same through the interface or the class.
//
// Operations without a context run under interruptionContext()
// (core/signals.h), so that a stop signal ends them too.
//
// The operations that collect output keep at most outputLimit() bytes of
// each stream and report the rest in the result's truncation; so does the
// standard error kept by the pipe operations. A caller that reads a pipe
// into memory bounds its reading with outputLimit() as well.
class CommandRunner {
 public:
  virtual ~CommandRunner() = default;

  virtual std::size_t outputLimit() const { return kDefaultOutputLimit; }

  // Standard output and error in one buffer, in the order written; trimmed.
  virtual CommandOutput runCommand(
      const std::string& name, const std::vector<std::string>& args,
      const CommandInput& input = std::nullopt) const = 0;

  // Output discarded; only success matters.
  virtual Error runCommandQuiet(
      const std::string& name, const std::vector<std::string>& args,
      const CommandInput& input = std::nullopt) const = 0;

  // As runCommand, bounded; a passed limit gives a TimeoutError.
  virtual CommandOutput runCommandContext(
      const Context& ctx, Duration limit, const std::string& name,
      const std::vector<std::string>& args,
      const CommandInput& input = std::nullopt) const = 0;

  // Standard output and error apart, each trimmed.
  virtual SeparateOutput runCommandSeparateContext(
      const Context& ctx, Duration limit, const std::string& name,
      const std::vector<std::string>& args,
      const CommandInput& input = std::nullopt) const = 0;

  // Standard output as a reader; standard error kept for the wait's error.
  virtual CommandPipe runCommandPipe(
      const std::string& name, const std::vector<std::string>& args,
      const CommandInput& input = std::nullopt) const = 0;

  // As runCommandPipe; the limit covers the whole life of the command.
  virtual CommandPipe runCommandPipeContext(
      const Context& ctx, Duration limit, const std::string& name,
      const std::vector<std::string>& args,
      const CommandInput& input = std::nullopt) const = 0;

  // Standard output and error through one pipe, interleaved as written.
  virtual CommandPipe runCommandCombinedPipeContext(
      const Context& ctx, Duration limit, const std::string& name,
      const std::vector<std::string>& args,
      const CommandInput& input = std::nullopt) const = 0;

  // Every output line logged at info level as it comes; standard output
  // also returned, untrimmed.
  virtual CommandOutput runCommandWithStream(
      const std::string& name, const std::vector<std::string>& args,
      const CommandInput& input = std::nullopt) const = 0;

  // As runCommandWithStream, bounded.
  virtual CommandOutput runCommandWithStreamContext(
      const Context& ctx, Duration limit, const std::string& name,
      const std::vector<std::string>& args,
      const CommandInput& input = std::nullopt) const = 0;
};

}  // namespace korvalen
