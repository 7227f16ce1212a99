// What the product's own tools in the containers need: its version, the
// server's internal address, task-worker options and running scripts.
#include <fmt/format.h>

#include <charconv>

#include "core/log.h"
#include "core/text_trim.h"
#include "env/korvalen_ops.h"
#include "env/temp_script.h"

namespace korvalen {
namespace {

// The page-size variable, looked up only in the plain variables of the built options and never in
// the secret ones.
constexpr const char* kPageSizeVariable = "KORVALEN_PAGINATION_SIZE";
// Upper bound of an accepted page size, and also the value written when the given one is missing
// or invalid.
constexpr int kMaxPageSize = 200;

// A decimal integer with an optional sign, nothing else around it.
std::optional<long long> parseDecimal(std::string_view text) {
  // from_chars accepts a leading minus but not a plus, so a plus is dropped first: "+50" parses as
  // 50.
  if (text.starts_with('+')) text.remove_prefix(1);
  long long value = 0;
  auto [end, failure] =
      std::from_chars(text.data(), text.data() + text.size(), value);
  // Empty text, a value past the range of long long and trailing characters all give nullopt, so
  // both "50 " and "" are rejected.
  if (failure != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// True only for a present value that parses to 1 through 200: "0", "201", "abc" and an absent
// variable all give false.
bool isValidPageSize(const EnvironmentVariables& env) {
  auto found = env.find(kPageSizeVariable);
  if (found == env.end()) return false;
  std::optional<long long> size = parseDecimal(found->second);
  return size && *size >= 1 && *size <= kMaxPageSize;
}

}  // namespace

// Not cached: each call runs python in korvalen-server through the facade's exec, and any error
// from that is logged and becomes "unknown".
std::string KorvalenOps::getKorvalenVersion(const Context& ctx) {
  CommandOutput version =
      exec(ctx, "korvalen-server",
           {"python", "-c", "import korvalen; print(korvalen.__version__)"});
  if (version.error) {
    log::warn("Could not detect Korvalen version: " + version.error.message());
    return "unknown";
  }
  return trimSpace(version.output);
}

// The lock is held across the whole lookup, so a concurrent caller waits and then gets the cached
// value. Only a non-empty address counts as cached, so after an error or empty output the next
// call asks again.
std::string KorvalenOps::getKorvalenInternalAddress(const Context& ctx) {
  std::lock_guard lock(addressMutex_);
  if (!korvalenInternalAddress_.empty()) return korvalenInternalAddress_;
  Expected<EnvironmentBackend*> backend = ensureBackend();
  if (!backend) {
    log::warn("Could not get backend to fetch KORVALEN_INTERNAL_ADDRESS: " +
              backend.error().message());
    return "";
  }
  // Runs on the selected backend with kNoLimit rather than through the facade's exec.
  CommandOutput address = (*backend)->exec(
      ctx, kNoLimit, "task-worker", {"printenv", "KORVALEN_INTERNAL_ADDRESS"});
  if (address.error) {
    log::debug("KORVALEN_INTERNAL_ADDRESS not set in task-worker container: " +
               address.error.message());
    return "";
  }
  korvalenInternalAddress_ = trimSpace(address.output);
  if (!korvalenInternalAddress_.empty()) {
    log::debug("Cached KORVALEN_INTERNAL_ADDRESS: " + korvalenInternalAddress_);
  }
  return korvalenInternalAddress_;
}

// Later writes win. The address goes in as KORVALEN_ADDRESS, then each variable of extra overrides
// it, and only then is the page size checked. An extra value of "50" stays, while "500" or no
// value becomes "200".
ExecOptions KorvalenOps::buildTaskWorkerExecOpts(
    const Context& ctx, const std::optional<ExecOptions>& extra) {
  const std::string address = getKorvalenInternalAddress(ctx);
  ExecOptions options;
  if (extra) options.user = extra->user;
  if (!address.empty()) options.env["KORVALEN_ADDRESS"] = address;
  if (extra) {
    for (const auto& [name, value] : extra->env) options.env[name] = value;
    options.secretEnv = extra->secretEnv;
  }
  if (!isValidPageSize(options.env)) {
    options.env[kPageSizeVariable] = std::to_string(kMaxPageSize);
  }
  return options;
}

// If the script cannot be written to the temporary directory, nothing is copied or run and the
// output is empty. Once written, the local file is removed whatever the run returned.
CommandOutput KorvalenOps::executeScriptWithOpts(const Context& ctx,
                                                 const std::string& service,
                                                 const std::string& script,
                                                 const std::string& remotePath,
                                                 const ExecOptions& options,
                                                 const Command& command) {
  Expected<std::string> localPath =
      writeTempScript(temporaryDirectory(environment_), script);
  if (!localPath) return CommandOutput{"", localPath.error()};
  CommandOutput result =
      runCopiedScript(ctx, service, *localPath, remotePath, options, command);
  removeTempScript(*localPath);
  return result;
}

// The remote copy goes before the local one: clean-up runs in the reverse
// order of creation.
CommandOutput KorvalenOps::runCopiedScript(const Context& ctx,
                                           const std::string& service,
                                           const std::string& localPath,
                                           const std::string& remotePath,
                                           const ExecOptions& options,
                                           const Command& command) {
  // A failed copy runs no command and leaves no remote file to remove.
  if (Error err = copyTo(ctx, service, localPath, remotePath)) {
    return CommandOutput{"", wrapError(err, "failed to copy script to target")};
  }
  log::info("Executing script inside container...");
  CommandOutput run = execStream(ctx, service, command, options);
  // Runs even when the command failed.
  removeRemoteScript(ctx, service, remotePath);
  return CommandOutput{run.output,
                       wrapError(run.error, "failed to execute script")};
}

void KorvalenOps::removeRemoteScript(const Context& ctx,
                                     const std::string& service,
                                     const std::string& remotePath) {
  // With -f, an absent file is not an error. A failing removal is only logged and leaves the run's
  // result unchanged.
  CommandOutput removal = exec(ctx, service, {"rm", "-f", remotePath});
  if (removal.error) {
    log::warn(fmt::format("Failed to clean up script {} on {}: {}", remotePath,
                          service, removal.error));
  }
}

}  // namespace korvalen
