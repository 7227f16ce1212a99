/*
 * Gathers server information by running commands inside the korvalen-server container. It first
 * asks the server's Python for the product version, records it in the manifest when known and
 * writes version.txt. It then runs the package, environment, REST API and GraphQL status commands
 * against a base address read from the task-worker's environment or taken from the default.
 * Failures of single steps are gathered in a PartialFailures and returned together, so one failing
 * dump does not stop the others.
 */
#include "collect/server_info.h"

#include <fmt/format.h>

#include "collect/dump_exec.h"
#include "collect/exec_dumps.h"
#include "collect/partial_failures.h"
#include "collect/server_programs.h"
#include "collect/skip_rules.h"
#include "core/log.h"
#include "core/make_directories.h"
#include "core/text_trim.h"
#include "mask/masking.h"

namespace korvalen {
namespace {

constexpr const char* kServer = "korvalen-server";
constexpr const char* kServerDir = "server";
constexpr std::string_view kUnknownVersion = "unknown";
constexpr std::string_view kKubectlNotice = "Defaulted container \"";

std::string trimTrailingSlashes(std::string address) {
  while (!address.empty() && address.back() == '/') address.pop_back();
  return address;
}

std::string serverBaseAddress(CollectContext& cc) {
  std::string address = collectKorvalenInternalAddress(cc);
  // An empty result, from a failed exec or from output that is empty after cleaning, falls back to
  // the default address.
  if (address.empty()) address = kDefaultServerBaseAddress;
  return trimTrailingSlashes(std::move(address));
}

}  // namespace

std::string stripKubectlExecNotices(std::string_view output) {
  // With no notice anywhere the output is only trimmed.
  if (output.find(kKubectlNotice) == std::string_view::npos) {
    return trimSpace(output);
  }
  std::string kept;
  bool first = true;
  std::size_t start = 0;
  // The <= also visits the text after the last newline; start only passes the size once that last
  // segment is done.
  while (start <= output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string_view::npos) end = output.size();
    std::string_view line = output.substr(start, end - start);
    // A line counts as a notice only when it starts with the quoted prefix after trimming; the
    // same words later in a line, or without the quote, are kept.
    if (!trimSpace(line).starts_with(kKubectlNotice)) {
      // Kept lines are rejoined with single newlines, so their order and inner spacing survive and
      // removed lines leave no gap.
      if (!first) kept += '\n';
      kept.append(line);
      first = false;
    }
    start = end + 1;
  }
  return trimSpace(kept);
}

std::string collectKorvalenVersion(CollectContext& cc) {
  SeparateOutput result = execDumpSeparate(
      cc, kServer,
      {"python", "-c", "import korvalen; print(korvalen.__version__)"});
  // A failed version check only warns and yields "unknown", so the collector still writes
  // version.txt.
  if (result.error) {
    log::warn(fmt::format("Could not detect Korvalen version: {}",
                          result.error.message()));
    return std::string(kUnknownVersion);
  }
  // An exec that succeeds but prints nothing yields an empty version, which collectServerInfo does
  // not store in the manifest.
  return stripKubectlExecNotices(result.stdoutText);
}

std::string collectKorvalenInternalAddress(CollectContext& cc) {
  SeparateOutput result = execDumpSeparate(
      cc, "task-worker", {"printenv", "KORVALEN_INTERNAL_ADDRESS"});
  // Logged at debug level, because an unset variable just means the default address is used.
  if (result.error) {
    log::debug(fmt::format(
        "KORVALEN_INTERNAL_ADDRESS not set in task-worker container: {}",
        result.error.message()));
    return "";
  }
  return stripKubectlExecNotices(result.stdoutText);
}

std::vector<ExecDumpSpec> serverInfoDumps(std::string_view baseAddress) {
  // The lambda holds the view by value and the commands copy the URL into strings at once, so the
  // view only has to outlive this call.
  auto api = [baseAddress](std::string_view path) {
    return serverFetchCommand(fmt::format("{}{}", baseAddress, path));
  };
  // packages.txt is the only dump without a mask; the environment uses the env-output mask and the
  // API responses the JSON mask.
  return {
      {"packages.txt", serverPackagesCommand(), nullptr},
      {"environment.txt", {"env"}, maskEnvOutput},
      {"info.json", api("/api/info"), maskJSON},
      {"config.json", api("/api/config"), maskJSON},
      {"schema.json", api("/api/schema"), maskJSON},
      {"korvalen_status.json",
       serverGraphQLFetchCommand(baseAddress, korvalenStatusQuery), maskJSON},
  };
}

Error collectServerInfo(CollectContext& cc) {
  const std::string directory = cc.bundlePath(kServerDir);
  if (Error err = makeDirectories(directory, 0755)) {
    return wrapf(err, "failed to create {} directory", kServerDir);
  }
  std::string version = collectKorvalenVersion(cc);
  // Neither an empty nor an "unknown" version overwrites manifest.korvalenVersion.
  if (!version.empty() && version != kUnknownVersion) {
    cc.manifest.korvalenVersion = version;
  }
  PartialFailures partial;
  // A write failure is recorded as a failure text and the dumps still run.
  if (Error err = writeDumpFile(directory + "/version.txt", version, nullptr)) {
    partial.add(err.message());
  }
  // merge appends the dumps' failure texts after the version one and takes their timeout if none
  // is kept yet.
  partial.merge(execDumpsInto(cc, kServer, directory,
                              serverInfoDumps(serverBaseAddress(cc))));
  // Success when nothing failed; otherwise one error listing every failed step.
  return partialError("partial server info collection", partial);
}

Collector serverInfoCollector() {
  return {"server-info", skipWhenServiceAbsent(kServer), collectServerInfo};
}

}  // namespace korvalen
