// The "task-manager-state" collector: Prefect's work pools, queues, flow
// and task runs, automations and recent events, asked through the Prefect
// API from inside the deployment.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "collect/collect_context.h"
#include "collect/collector.h"
#include "collect/dump_files.h"
#include "core/error.h"

namespace korvalen {

// Where the Prefect tool finds the API when the container does not say:
// the server on the container's own loopback interface.
inline constexpr std::string_view kDefaultPrefectApiUrl =
    "http://127.0.0.1:4200/api";

// The embedded events exporter and where it goes in the container.
inline constexpr std::string_view kPrefectEventsScript =
    "collect_prefect_events.py";
inline constexpr std::string_view kPrefectEventsContainerPath =
    "/tmp/korvalenops_collect_prefect_events.py";

// "task-worker" when the service has a replica (its containers carry the
// API address and key), else "task-manager".
std::string taskManagerQueryService(CollectContext& cc);

// The six Prefect listings, each wrapped in `sh -c` so that a container
// without PREFECT_API_URL falls back to kDefaultPrefectApiUrl.
std::vector<ExecDumpSpec> taskManagerDumps();

// The listings into task-manager/ and the events export into
// task-manager/events.json; every step is tried, failures are joined.
Error collectTaskManagerState(CollectContext& cc);

// "task-manager-state", skipped when the service is not deployed.
Collector taskManagerCollector();

}  // namespace korvalen
