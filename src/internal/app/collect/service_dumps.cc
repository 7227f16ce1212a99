/*
 * Builds the message-queue and cache collectors from fixed lists of diagnostic commands. Each
 * command is paired with an output file name and an optional mask. execDumpCollector wraps any
 * such list: its skip rule checks that the service is present, and its run step builds the list,
 * hands it to runExecDumps, then folds the recorded failures into one error named after the
 * service. The list arrives as a function, not a vector, so a fresh list is built on every run.
 */
#include "collect/service_dumps.h"

#include <fmt/format.h>

#include <utility>

#include "collect/exec_dumps.h"
#include "collect/partial_failures.h"
#include "collect/skip_rules.h"
#include "mask/masking.h"

namespace korvalen {

// Status and environment print Erlang terms that can hold credentials, so they are the only
// entries here with a mask. They sit at indexes 5 and 6, where the tests look for them.
std::vector<ExecDumpSpec> messageQueueDumps() {
  return {
      {"queues.txt", {"rabbitmqctl", "list_queues"}, nullptr},
      {"exchanges.txt", {"rabbitmqctl", "list_exchanges"}, nullptr},
      {"bindings.txt", {"rabbitmqctl", "list_bindings"}, nullptr},
      {"connections.txt", {"rabbitmqctl", "list_connections"}, nullptr},
      {"channels.txt", {"rabbitmqctl", "list_channels"}, nullptr},
      {"status.txt", {"rabbitmqctl", "status"}, maskErlangConfig},
      {"environment.txt", {"rabbitmqctl", "environment"}, maskErlangConfig},
      // queues.txt keeps the default columns; this one tells the queues
      // that hold messages nobody takes.
      {"queue-consumers.txt",
       {"rabbitmqctl", "list_queues", "name", "messages", "consumers"},
       nullptr},
  };
}

// config get * prints alternating name and value lines, which is the shape maskConfigPairs
// handles. The asterisk travels as its own argument, not through a shell.
std::vector<ExecDumpSpec> cacheDumps() {
  return {
      {"info.txt", {"redis-cli", "info"}, nullptr},
      {"clients.txt", {"redis-cli", "client", "list"}, nullptr},
      {"config.txt", {"redis-cli", "config", "get", "*"}, maskConfigPairs},
      {"slowlog.txt", {"redis-cli", "slowlog", "get"}, nullptr},
      {"dbsize.txt", {"redis-cli", "dbsize"}, nullptr},
  };
}

Collector execDumpCollector(std::string name, std::string service,
                            std::string subdir,
                            std::function<std::vector<ExecDumpSpec>()> dumps) {
  // The skip rule must be built from service here, before the capture below moves service away.
  // Swapping the two lines would hand skipWhenServiceAbsent a moved-from string.
  SkipFunction skip = skipWhenServiceAbsent(service);
  RunFunction run = [service = std::move(service), subdir = std::move(subdir),
                     dumps = std::move(dumps)](CollectContext& cc) {
    // The list is built here, inside run, so constructing the collector builds nothing and each
    // run works from a fresh list.
    PartialFailures partial = runExecDumps(cc, service, subdir, dumps());
    // Recorded failures follow this prefix, e.g. "partial svc collection: two: exit status 3".
    return partialError(fmt::format("partial {} collection", service), partial);
  };
  return {std::move(name), std::move(skip), std::move(run)};
}

Collector messageQueueCollector() {
  return execDumpCollector("message-queue-status", "message-queue",
                           "message-queue", messageQueueDumps);
}

Collector cacheCollector() {
  return execDumpCollector("cache-status", "cache", "cache", cacheDumps);
}

}  // namespace korvalen
