/*
 * Blocks a backup until the task manager reports no running or pending task, by polling a listing
 * in the task-worker container. RunningTaskWait::run first lowers the page size to the task
 * manager's PREFECT_API_DEFAULT_LIMIT when that is below 200. It then repeats listOnce: an empty
 * output or empty array ends the wait, while a non-empty list is logged and waited out for
 * runningTasksPoll. listOnce starts with korvalenctl and switches for good to the embedded script
 * when the command is missing. In either mode, a rejection that names a smaller page limit shrinks
 * pageSize_ and asks for another try through a shared sentinel error.
 */
#include "backup/task_quiescing.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <charconv>
#include <nlohmann/json.hpp>

#include "config/patterns.h"
#include "core/ascii_case.h"
#include "core/log.h"
#include "core/quoted_text.h"
#include "core/text_trim.h"
#include "embedded/embedded_scripts.h"
#include "exec/error_output.h"

namespace korvalen {
namespace {

// The page size tried first; pageSize_ only ever shrinks from it.
constexpr int kMaxPageSize = 200;
constexpr const char* kScriptPath = "scripts/get_running_tasks.py";
// Where the script is written in the task-worker container before python runs it.
constexpr const char* kRemoteScript = "/tmp/get_running_tasks.py";

// The whole text must be a decimal above zero: "200" gives 200, while "", "0", "-5", "+5", "12a"
// or a number past int's range give nothing.
std::optional<int> positiveDecimal(std::string_view text) {
  int value = 0;
  auto [end, failure] =
      std::from_chars(text.data(), text.data() + text.size(), value);
  if (failure != std::errc() || end != text.data() + text.size() ||
      value <= 0) {
    return std::nullopt;
  }
  return value;
}

// id and title stay empty when the JSON item lacks them or holds another type.
struct RunningTask {
  std::string id;
  std::string title;
};

// `[{id title} {id title}]`, the way the tasks are listed in the log.
std::string describeTasks(const std::vector<RunningTask>& tasks) {
  std::string text = "[";
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    if (i > 0) text += " ";
    text += "{" + tasks[i].id + " " + tasks[i].title + "}";
  }
  return text + "]";
}

// Parses without exceptions and puts the raw output into either error, so the operator sees what
// the listing printed. An object with no id or title still counts as a task.
Expected<std::vector<RunningTask>> parseTasks(const std::string& output) {
  nlohmann::json json =
      nlohmann::json::parse(output, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded() || !json.is_array()) {
    return errorf("could not parse json: not a JSON array of tasks\n{}",
                  output);
  }
  std::vector<RunningTask> tasks;
  for (const nlohmann::json& item : json) {
    if (!item.is_object()) {
      return errorf("could not parse json: a task is not an object\n{}",
                    output);
    }
    RunningTask task;
    if (auto id = item.find("id"); id != item.end() && id->is_string()) {
      task.id = id->get<std::string>();
    }
    if (auto title = item.find("title");
        title != item.end() && title->is_string()) {
      task.title = title->get<std::string>();
    }
    tasks.push_back(std::move(task));
  }
  return tasks;
}

// kScript, once chosen, is never left for kCommandLine.
enum class ListingMode { kCommandLine, kScript };

class RunningTaskWait {
 public:
  RunningTaskWait(KorvalenOps& ops, const Context& ctx,
                  const BackupTimings& timings)
      : ops_(ops), ctx_(ctx), timings_(timings) {}

  Error run() {
    // A missing or unusable limit keeps 200; a limit of, say, 50 makes every listing ask for 50.
    std::optional<int> limit = discoverPrefectPaginationLimit(ops_, ctx_);
    if (limit && *limit < kMaxPageSize) {
      pageSize_ = *limit;
      log::debug(fmt::format(
          "Using task-manager pagination cap of {} for the running-tasks check",
          pageSize_));
    }
    while (true) {
      // Checked each round, so a cancelled context also stops retries that follow one another
      // without a pause.
      if (ctx_.err()) return ctx_.err();
      Expected<std::string> listing = listOnce();
      if (!listing) {
        // A retry reruns the listing at once, without the poll delay. Each retry either switches
        // the mode once or lowers a positive page size, so retries cannot go on without end.
        if (isError(listing.error(), retrySentinel())) continue;
        return listing.error();
      }
      const std::string output = trimSpace(*listing);
      std::vector<RunningTask> tasks;
      // Blank output counts as no tasks rather than as a parse error.
      if (!output.empty()) {
        Expected<std::vector<RunningTask>> parsed = parseTasks(output);
        if (!parsed) return parsed.error();
        tasks = std::move(*parsed);
      }
      if (tasks.empty()) {
        log::info("No running tasks detected. Proceeding with backup.");
        return Error();
      }
      log::warn(fmt::format("There are running {} tasks: {}", tasks.size(),
                            describeTasks(tasks)));
      log::warn("Waiting for them to complete... (use --force to override)");
      // A true result from waitFor ends the wait with the context's error; otherwise the listing
      // runs again.
      if (ctx_.waitFor(timings_.runningTasksPoll)) return ctx_.err();
    }
  }

 private:
  // Returned by listOnce when the listing is to be run again (page size or
  // mode changed).
  static const Error& retrySentinel() {
    // A single static instance, so isError can match what listOnce returns against it.
    static const Error retry = sentinelError("retry the task listing");
    return retry;
  }

  ExecOptions options() {
    ExecOptions extra;
    // The current page size reaches the listing through this variable in both modes.
    extra.env["KORVALEN_PAGINATION_SIZE"] = std::to_string(pageSize_);
    return ops_.buildTaskWorkerExecOpts(ctx_, extra);
  }

  // A smaller page size from a rejection becomes the next try's.
  bool smallerPageSize(const std::string& errorText,
                       const std::string& output) {
    // The error message is searched before the output.
    std::optional<int> limit = parsePrefectMaxLimit({errorText, output});
    // Only a strictly smaller limit counts, so an equal or larger one falls through to a real
    // failure instead of looping.
    if (!limit || *limit >= pageSize_) return false;
    log::warn(
        fmt::format("task-manager rejected pagination size {}; "
                    "retrying with {}",
                    pageSize_, *limit));
    pageSize_ = *limit;
    return true;
  }

  // Reads the embedded script on first use and caches it in script_ for later rounds.
  Error loadScript() {
    if (!script_.empty()) return Error();
    Expected<std::string_view> text = readEmbeddedFile(kScriptPath);
    if (!text) {
      return wrapError(text.error(), "could not retrieve get_running_tasks.py");
    }
    script_ = std::string(*text);
    return Error();
  }

  Expected<std::string> listOnce() {
    if (mode_ == ListingMode::kCommandLine) {
      CommandOutput out =
          ops_.exec(ctx_, "task-worker",
                    {"korvalenctl", "task", "list", "--json", "--state",
                     "running", "--state", "pending"},
                    options());
      if (!out.error) return out.output;
      const std::string errorText = out.error.message();
      // Case-insensitive search for the missing-command text in both the message and the output.
      if (asciiLower(errorText).find("no such command") != std::string::npos ||
          asciiLower(out.output).find("no such command") != std::string::npos) {
        log::info(
            "korvalenctl task list command not available in task-worker, "
            "falling back to embedded script");
        if (Error err = loadScript()) return err;
        mode_ = ListingMode::kScript;
        return retrySentinel();
      }
      // Reached only when the command exists, so page-size rejections are handled in this mode
      // too.
      if (smallerPageSize(errorText, out.output)) return retrySentinel();
      return wrapWithText(out.error,
                          fmt::format("failed to check running tasks: {}\n{}",
                                      errorText, errorOutputTail(out.output)));
    }
    if (Error err = loadScript()) return err;
    CommandOutput out =
        ops_.executeScriptWithOpts(ctx_, "task-worker", script_, kRemoteScript,
                                   options(), {"python", "-u", kRemoteScript});
    if (!out.error) return out.output;
    if (smallerPageSize(out.error.message(), out.output)) {
      return retrySentinel();
    }
    return wrapError(out.error, "failed to check running tasks");
  }

  KorvalenOps& ops_;
  const Context& ctx_;
  const BackupTimings& timings_;
  int pageSize_ = kMaxPageSize;
  ListingMode mode_ = ListingMode::kCommandLine;
  std::string script_;
};

}  // namespace

// Tries the texts in order; a match whose digits are zero or overflow int moves on to the next
// text. For example, {"", "...must be less than or equal to 100"} gives 100.
std::optional<int> parsePrefectMaxLimit(const std::vector<std::string>& texts) {
  for (const std::string& text : texts) {
    std::string digits;
    if (!RE2::PartialMatch(text, prefectPageLimitPattern(), &digits)) continue;
    if (std::optional<int> limit = positiveDecimal(digits)) return limit;
  }
  return std::nullopt;
}

std::optional<int> discoverPrefectPaginationLimit(KorvalenOps& ops,
                                                  const Context& ctx) {
  // printf %s prints the variable without a newline; an unset variable prints nothing, which gives
  // no limit.
  CommandOutput out =
      ops.exec(ctx, "task-manager",
               {"sh", "-c", "printf %s \"$PREFECT_API_DEFAULT_LIMIT\""});
  if (out.error) {
    log::debug("Could not read PREFECT_API_DEFAULT_LIMIT from task-manager: " +
               out.error.message());
    return std::nullopt;
  }
  const std::string value = trimSpace(out.output);
  if (value.empty()) return std::nullopt;
  if (std::optional<int> limit = positiveDecimal(value)) return limit;
  log::debug(fmt::format(
      "Ignoring invalid PREFECT_API_DEFAULT_LIMIT value {} from task-manager",
      quoteText(value)));
  return std::nullopt;
}

Error waitForRunningTasks(KorvalenOps& ops, const Context& ctx,
                          const BackupTimings& timings) {
  // A fresh waiter per call, so the page size and mode start over at each backup.
  return RunningTaskWait(ops, ctx, timings).run();
}

}  // namespace korvalen
