/*
 * Each runner operation passes through answer, which records the call under the mutex and then
 * picks a reply. Queued first-replies come first, then the exact entry, then the longest matching
 * prefix, otherwise an error naming the command. Collecting operations cut each text to
 * outputLimit_ and report the rest as dropped. Pipe operations wrap the output in a reader and
 * return the reply's error from wait, except a start error, which fails the pipe at once.
 */
#include "support/scripted_runner.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "exec/exit_error.h"
#include "exec/start_error.h"

namespace korvalen::testing {
namespace {

// Hands a fixed text out as a stream.
class TextReader final : public ReadCloser {
 public:
  explicit TextReader(std::string text) : text_(std::move(text)) {}

  // At the end of the text every read returns 0. With "abcdef" and size 4, reads return 4, then 2,
  // then 0.
  Expected<std::size_t> read(char* buffer, std::size_t size) override {
    const std::size_t n = std::min(size, text_.size() - offset_);
    std::memcpy(buffer, text_.data() + offset_, n);
    offset_ += n;
    return n;
  }

  // Closing changes nothing, so reads after close still hand out the rest of the text.
  Error close() override { return Error(); }

 private:
  std::string text_;
  std::size_t offset_ = 0;
};

// Hands a fixed text out, then fails or blocks until closed (from any
// thread), as a reply says.
class ScriptedPipeReader final : public ReadCloser {
 public:
  ScriptedPipeReader(std::string text, Error readError, bool stalls)
      : text_(std::move(text)),
        readError_(std::move(readError)),
        stalls_(stalls) {}
  // The scripted error is consumed here because a reader that never reaches it would otherwise
  // drop an unchecked error.
  ~ScriptedPipeReader() override { consumeError(readError_); }

  Expected<std::size_t> read(char* buffer, std::size_t size) override {
    std::unique_lock lock(mutex_);
    if (offset_ < text_.size()) {
      const std::size_t n = std::min(size, text_.size() - offset_);
      std::memcpy(buffer, text_.data() + offset_, n);
      offset_ += n;
      return n;
    }
    // A new Error is built from readError_ on each call, so every read past the text fails again
    // and the member stays for the destructor.
    if (readError_) return Error(readError_);
    // The wait releases the lock, so close can take it from another thread. The predicate also
    // covers a close that came before this read. After the close the read reports end of stream.
    if (stalls_) closedChanged_.wait(lock, [this] { return closed_; });
    return std::size_t{0};
  }

  Error close() override {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    closedChanged_.notify_all();
    return Error();
  }

 private:
  std::mutex mutex_;
  std::condition_variable closedChanged_;
  std::string text_;
  std::size_t offset_ = 0;
  Error readError_;
  bool stalls_;
  bool closed_ = false;
};

// A prefix longer than argv never matches. An empty prefix matches every vector.
bool startsWith(const std::vector<std::string>& argv,
                const std::vector<std::string>& prefix) {
  return prefix.size() <= argv.size() &&
         std::equal(prefix.begin(), prefix.end(), argv.begin());
}

// The first `limit` bytes of text, the rest counted as the executor does.
OutputTruncation bound(std::string& text, std::size_t limit) {
  // For 10 bytes with limit 4, the text keeps 4 bytes and dropped is 6. Text at or under the limit
  // drops 0.
  OutputTruncation truncation{limit, 0};
  if (text.size() > limit) {
    truncation.dropped = text.size() - limit;
    text.resize(limit);
  }
  return truncation;
}

// The message lists the words, so a missed script reads as "unscripted command: git status".
Reply unscripted(const std::vector<std::string>& argv) {
  std::string text = "unscripted command:";
  for (const std::string& word : argv) text += " " + word;
  return Reply("", "", makeError(text));
}

}  // namespace

// pipeFrom detects the StartError this produces and fails the pipe before any reader exists.
Reply notInstalled(const std::string& program) {
  return Reply("", "", startError(program, ENOENT));
}

Reply exitsWith(int status, std::string output) {
  return Reply(std::move(output), "", Error::of<ExitError>(status, 0, false));
}

// Words are joined without a leading space, and an empty argv gives an empty string.
std::string Call::text() const {
  std::string text;
  for (const std::string& word : argv) {
    if (!text.empty()) text += ' ';
    text += word;
  }
  return text;
}

void ScriptedRunner::on(std::vector<std::string> argv, Reply reply) {
  exact_[std::move(argv)] = std::move(reply);
}

void ScriptedRunner::onPrefix(std::vector<std::string> prefix, Reply reply) {
  prefixes_[std::move(prefix)] = std::move(reply);
}

void ScriptedRunner::firstOn(std::vector<std::string> argv,
                             std::vector<Reply> first) {
  // operator[] creates the queue if needed, and replies are appended, so repeated firstOn calls
  // for one vector chain in order.
  std::deque<Reply>& queue = first_[std::move(argv)];
  for (Reply& reply : first) queue.push_back(std::move(reply));
}

std::vector<Call> ScriptedRunner::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

// The calls are taken as a snapshot first, so the lock is not held while they are formatted.
std::vector<std::string> ScriptedRunner::callTexts() const {
  std::vector<std::string> texts;
  for (const Call& call : calls()) texts.push_back(call.text());
  return texts;
}

void ScriptedRunner::clearCalls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

Reply ScriptedRunner::answer(const char* method, const std::string& name,
                             const std::vector<std::string>& args,
                             const CommandInput& input,
                             std::optional<Duration> limit,
                             std::optional<Context> context) const {
  std::vector<std::string> argv{name};
  argv.insert(argv.end(), args.begin(), args.end());
  {
    std::lock_guard lock(mutex_);
    // The call is recorded before any lookup, so unscripted calls also appear in calls().
    calls_.push_back(Call{method, argv, input, limit, std::move(context)});
    // Once the queue is empty the entry stays, and lookups fall through to the exact and prefix
    // entries.
    if (auto queued = first_.find(argv);
        queued != first_.end() && !queued->second.empty()) {
      Reply reply = std::move(queued->second.front());
      queued->second.pop_front();
      return reply;
    }
  }
  if (auto found = exact_.find(argv); found != exact_.end()) {
    return found->second;
  }
  const Reply* best = nullptr;
  std::size_t bestLength = 0;
  // For prefixes {git} and {git, log}, argv {git, log, -1} gets the reply of {git, log}.
  for (const auto& [prefix, reply] : prefixes_) {
    if (startsWith(argv, prefix) && (!best || prefix.size() > bestLength)) {
      best = &reply;
      bestLength = prefix.size();
    }
  }
  return best ? *best : unscripted(argv);
}

CommandPipe ScriptedRunner::pipeFrom(const Reply& reply) const {
  // A start error yields a pipe with no reader whose own error is set.
  if (findError<StartError>(reply.error))
    return CommandPipe{{}, {}, {}, reply.error};
  // Any other error comes out of wait after the output has been read, as an exit status would.
  Error waitError = reply.error;
  std::unique_ptr<ReadCloser> reader;
  if (reply.readError || reply.stalls) {
    reader = std::make_unique<ScriptedPipeReader>(reply.output, reply.readError,
                                                  reply.stalls);
  } else {
    reader = std::make_unique<TextReader>(reply.output);
  }
  return CommandPipe{std::move(reader), [waitError] { return waitError; },
                     [] {}, Error()};
}

CommandOutput ScriptedRunner::collected(const Reply& reply) const {
  // Standard error is not part of the combined output.
  CommandOutput out{reply.output, reply.error};
  out.truncation = bound(out.output, outputLimit_);
  return out;
}

SeparateOutput ScriptedRunner::collectedSeparately(const Reply& reply) const {
  SeparateOutput out{reply.output, reply.stderrText, reply.error};
  // Each stream is cut to the limit on its own.
  out.stdoutTruncation = bound(out.stdoutText, outputLimit_);
  out.stderrTruncation = bound(out.stderrText, outputLimit_);
  return out;
}

CommandOutput ScriptedRunner::runCommand(const std::string& name,
                                         const std::vector<std::string>& args,
                                         const CommandInput& input) const {
  return collected(answer("runCommand", name, args, input, std::nullopt));
}

Error ScriptedRunner::runCommandQuiet(const std::string& name,
                                      const std::vector<std::string>& args,
                                      const CommandInput& input) const {
  // The quiet operation returns only the error, so its output is never bounded.
  return answer("runCommandQuiet", name, args, input, std::nullopt).error;
}

CommandOutput ScriptedRunner::runCommandContext(
    const Context& ctx, Duration limit, const std::string& name,
    const std::vector<std::string>& args, const CommandInput& input) const {
  return collected(answer("runCommandContext", name, args, input, limit, ctx));
}

SeparateOutput ScriptedRunner::runCommandSeparateContext(
    const Context& ctx, Duration limit, const std::string& name,
    const std::vector<std::string>& args, const CommandInput& input) const {
  return collectedSeparately(
      answer("runCommandSeparateContext", name, args, input, limit, ctx));
}

CommandPipe ScriptedRunner::runCommandPipe(const std::string& name,
                                           const std::vector<std::string>& args,
                                           const CommandInput& input) const {
  return pipeFrom(answer("runCommandPipe", name, args, input, std::nullopt));
}

CommandPipe ScriptedRunner::runCommandPipeContext(
    const Context& ctx, Duration limit, const std::string& name,
    const std::vector<std::string>& args, const CommandInput& input) const {
  return pipeFrom(
      answer("runCommandPipeContext", name, args, input, limit, ctx));
}

CommandPipe ScriptedRunner::runCommandCombinedPipeContext(
    const Context& ctx, Duration limit, const std::string& name,
    const std::vector<std::string>& args, const CommandInput& input) const {
  return pipeFrom(
      answer("runCommandCombinedPipeContext", name, args, input, limit, ctx));
}

CommandOutput ScriptedRunner::runCommandWithStream(
    const std::string& name, const std::vector<std::string>& args,
    const CommandInput& input) const {
  return collected(
      answer("runCommandWithStream", name, args, input, std::nullopt));
}

CommandOutput ScriptedRunner::runCommandWithStreamContext(
    const Context& ctx, Duration limit, const std::string& name,
    const std::vector<std::string>& args, const CommandInput& input) const {
  return collected(
      answer("runCommandWithStreamContext", name, args, input, limit, ctx));
}

}  // namespace korvalen::testing
