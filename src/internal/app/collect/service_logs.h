// The "logs/<service>" collectors: the container log of every replica of a
// service, streamed into logs/<service>/<label>.log, plus the previous
// instance's log of a container that restarted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "collect/collect_context.h"
#include "collect/collector.h"
#include "env/environment_backend.h"
#include "env/replica.h"

namespace korvalen {

// One file per replica; a failing replica does not stop the others and is
// reported through "partial log collection for <service>: ...".
Error collectServiceLogs(CollectContext& cc, const std::string& service);

// Streams the last `lines` lines of one container's log (of its previous
// instance when `previous`), of those written at or after `since` when it
// is set, into `path`, created with 0666 before the umask. What was written
// stays even when the log command fails later; a failure before the first
// byte leaves no file. Cancelling `ctx` ends the log command.
Error writeReplicaLog(EnvironmentBackend& backend, const Replica& replica,
                      std::int64_t lines, bool previous,
                      const std::string& path,
                      const Context& ctx = Context::background(),
                      const LogsSince& since = std::nullopt);

// "logs/<service>", skipped when the service has no container.
Collector serviceLogCollector(std::string service);

// One log collector per entry of kBundleServices, in table order.
std::vector<Collector> serviceLogCollectors();

}  // namespace korvalen
