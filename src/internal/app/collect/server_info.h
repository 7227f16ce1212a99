// The "server-info" collector: product version, installed packages,
// environment, the server's info, configuration and schema APIs and the
// GraphQL status, all taken from inside the korvalen-server container.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "collect/collect_context.h"
#include "collect/collector.h"
#include "collect/dump_files.h"
#include "core/error.h"

namespace korvalen {

// The server's address inside the deployment when the task-worker does not
// report KORVALEN_INTERNAL_ADDRESS.
inline constexpr std::string_view kDefaultServerBaseAddress =
    "http://localhost:8000";

// The product package's version as the server's Python reports it, or
// "unknown" (with a warning) when it cannot be asked.
std::string collectKorvalenVersion(CollectContext& cc);

// KORVALEN_INTERNAL_ADDRESS of the task-worker, or empty.
std::string collectKorvalenInternalAddress(CollectContext& cc);

// The output trimmed and without the `Defaulted container "..."` notices
// that kubectl exec prints for pods with several containers.
std::string stripKubectlExecNotices(std::string_view output);

// packages.txt, environment.txt, info.json, config.json, schema.json and
// korvalen_status.json against `baseAddress` (no trailing "/").
std::vector<ExecDumpSpec> serverInfoDumps(std::string_view baseAddress);

// Writes server/version.txt and the dumps; records the version in the
// manifest when it is known.
Error collectServerInfo(CollectContext& cc);

// "server-info", skipped when korvalen-server is not deployed.
Collector serverInfoCollector();

}  // namespace korvalen
