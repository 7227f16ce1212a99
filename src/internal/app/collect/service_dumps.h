// The message-queue and cache collectors: lists of diagnostic commands run
// in one service, each output written to a file of one bundle directory.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "collect/collector.h"
#include "collect/dump_files.h"

namespace korvalen {

// RabbitMQ's queues, exchanges, bindings, connections, channels, status and
// environment; the last two masked as Erlang terms.
std::vector<ExecDumpSpec> messageQueueDumps();

// Redis's info, clients, configuration (masked as key/value lines),
// slow log and key count.
std::vector<ExecDumpSpec> cacheDumps();

// Runs the list `dumps` builds, afresh on every run, in `service` into the
// bundle directory `subdir`; skipped when the service is not deployed.
// Failures are reported through "partial <service> collection: ...".
Collector execDumpCollector(std::string name, std::string service,
                            std::string subdir,
                            std::function<std::vector<ExecDumpSpec>()> dumps);

// "message-queue-status".
Collector messageQueueCollector();

// "cache-status".
Collector cacheCollector();

}  // namespace korvalen
