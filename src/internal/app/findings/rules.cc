// The findings rules. Each names the bundle files it reads (as `create`
// writes them, in both flavours: logs/<service>/<container>.log, and on
// Kubernetes logs/<service>/<pod>_<container>.previous.log for the instance
// before a restart), the RE2 pattern or threshold, the severity and the
// summary. A rule whose files a bundle lacks (an older bundle, the other
// flavour) does not fire.
#include "findings/rules.h"

namespace korvalen {
namespace {

// Short aliases keep each table entry compact; every rule in the table is one of these two
// severities.
constexpr FindingSeverity kError = FindingSeverity::Error;
constexpr FindingSeverity kWarning = FindingSeverity::Warning;
using enum RuleCheck;

// The lines with which each service's main program announces a start; more
// than one in one container's log means the container started again.
constexpr std::string_view kStartBanners =
    R"(Redis is starting|starting PostgreSQL \d|Starting RabbitMQ \d|)"
    R"(INFO  Starting\.\.\.$|Started server process|Worker '.*' started)";

}  // namespace

// Builds the table once, on the first call, in a function-local static: C++ makes that
// initialisation thread-safe, and the returned reference stays valid for the whole run, so every
// caller shares the same rules. Entries use designated initialisers, so members left out take
// Rule's defaults, and the members given must follow Rule's declaration order or the table does
// not compile. The order of entries does not decide the order of findings, which findInBundle
// sorts by severity, path and line.
const std::vector<Rule>& findingRules() {
  // Thresholds are compared strictly, as the test cases show. redis-memory-near-limit divides the
  // captured used_memory by maxmemory, so 950/1000 = 0.95 fires, 900/1000 = 0.9 does not, and
  // maxmemory 0 gives no finding. disk-usage-high captures the percentage before a mount path, so
  // "95% /data" fires and "10% /" does not. container-restarted needs two or more start banners in
  // one log. Patterns ending in \s*$ also accept the carriage return of CRLF lines, as Redis INFO
  // output has.
  static const std::vector<Rule> rules = {
      // Containers and pods.
      {.name = "container-restarted",
       .files = {"logs/*/*.log"},
       .check = CountAbove,
       .pattern = kStartBanners,
       .threshold = 1,
       .severity = kWarning,
       .summary = "Container started more than once within its log"},
      {.name = "container-previous-instance",
       .files = {"logs/*/*.previous.log"},
       .check = LineMatches,
       .pattern = "^",
       .severity = kWarning,
       .summary = "Container restarted: the log of its previous instance "
                  "was collected"},
      {.name = "container-killed",
       .files = {"logs/*/*.log"},
       .pattern = R"((?i)\bOOMKilled\b|out of memory: kill(ed)? process|)"
                  R"(\bexit(ed)? (with )?(code|status) 137\b|\bSIGKILL\b)",
       .severity = kError,
       .summary = "Container killed (OOMKilled or SIGKILL, exit code 137)"},
      {.name = "pod-crash-loop",
       .files = {"logs/*/*.log", "metrics/*.txt"},
       .pattern = R"(\bCrashLoopBackOff\b)",
       .severity = kError,
       .summary = "Pod in CrashLoopBackOff"},
      {.name = "pod-not-ready",
       .files = {"logs/*/*.log"},
       .pattern = R"(Readiness probe failed)",
       .severity = kWarning,
       .summary = "Pod not ready: its readiness probe failed"},
      // The bundle itself.
      {.name = "collector-failed",
       .files = {"bundle_information.json"},
       .check = FailedCollectors,
       .severity = kWarning,
       .summary = "Collector failed or partial"},
      // Neo4j.
      {.name = "neo4j-out-of-memory",
       .files = {"database/*.log", "logs/database/*.log"},
       .pattern = R"(java\.lang\.OutOfMemoryError|OutOfMemoryError|)"
                  R"(MemoryLimitExceededException)",
       .severity = kError,
       .service = "database",
       .summary = "Neo4j ran out of memory"},
      {.name = "neo4j-out-of-disk",
       .files = {"database/*.log", "logs/database/*.log"},
       .pattern = R"((?i)no space left on device)",
       .severity = kError,
       .service = "database",
       .summary = "Neo4j ran out of disk space"},
      {.name = "neo4j-store-corruption",
       .files = {"database/*.log", "logs/database/*.log"},
       .pattern = R"((?i)(transaction log|tx log|logical log)[^\n]*)"
                  R"((corrupt|missing|incomplete|checksum mismatch)|)"
                  R"(store[^\n]*(corrupt|inconsisten)|)"
                  R"(UnderlyingStorageException|NotCurrentStoreVersion)",
       .severity = kError,
       .service = "database",
       .summary = "Neo4j transaction log or store corruption"},
      // RabbitMQ.
      {.name = "rabbitmq-memory-alarm",
       .files = {"logs/message-queue/*.log", "message-queue/status.txt"},
       .pattern = R"((?i)memory resource limit alarm set|)"
                  R"(^\s*Memory alarm on node)",
       .severity = kError,
       .service = "message-queue",
       .summary = "RabbitMQ memory alarm: publishers are blocked"},
      {.name = "rabbitmq-disk-alarm",
       .files = {"logs/message-queue/*.log", "message-queue/status.txt"},
       .pattern = R"((?i)disk resource limit alarm set|)"
                  R"(^\s*Free disk space alarm on node)",
       .severity = kError,
       .service = "message-queue",
       .summary = "RabbitMQ disk alarm: publishers are blocked"},
      {.name = "rabbitmq-queue-without-consumers",
       .files = {"message-queue/queue-consumers.txt"},
       .pattern = R"(^\S+\t[1-9][0-9]*\t0\s*$)",
       .severity = kWarning,
       .service = "message-queue",
       .summary = "RabbitMQ queue holds messages and has no consumer"},
      // Redis.
      {.name = "redis-memory-near-limit",
       .files = {"cache/info.txt"},
       .check = RatioAbove,
       .pattern = R"(^used_memory:(?P<value>[0-9]+)\s*$)",
       .denominator = R"(^maxmemory:([0-9]+)\s*$)",
       .threshold = 0.9,
       .severity = kWarning,
       .service = "cache",
       .summary = "Redis uses more than 90% of its maxmemory"},
      {.name = "redis-rejected-connections",
       .files = {"cache/info.txt"},
       .check = NumberAbove,
       .pattern = R"(^rejected_connections:(?P<value>[0-9]+)\s*$)",
       .threshold = 0,
       .severity = kWarning,
       .service = "cache",
       .summary = "Redis rejected connections (maxclients reached)"},
      {.name = "redis-evicted-keys",
       .files = {"cache/info.txt"},
       .check = NumberAbove,
       .pattern = R"(^evicted_keys:(?P<value>[0-9]+)\s*$)",
       .threshold = 0,
       .severity = kWarning,
       .service = "cache",
       .summary = "Redis evicted keys to stay within maxmemory"},
      // PostgreSQL (the task manager's database).
      {.name = "postgres-fatal",
       .files = {"logs/task-manager-db/*.log"},
       .pattern = R"(\bFATAL:  )",
       .severity = kError,
       .summary = "PostgreSQL FATAL errors"},
      {.name = "postgres-too-many-connections",
       .files = {"logs/task-manager-db/*.log", "logs/task-manager/*.log",
                 "logs/task-manager-background-svc/*.log"},
       .pattern = R"((?i)too many (clients|connections))",
       .severity = kError,
       .summary = "PostgreSQL refused connections: too many connections"},
      {.name = "postgres-could-not-extend-file",
       .files = {"logs/task-manager-db/*.log"},
       .pattern = R"(could not extend file)",
       .severity = kError,
       .summary = "PostgreSQL could not extend a file (disk full)"},
      {.name = "postgres-crash-recovery",
       .files = {"logs/task-manager-db/*.log"},
       .pattern = R"(database system was (interrupted|not properly shut down))",
       .severity = kWarning,
       .summary = "PostgreSQL recovered from a crash"},
      // The task manager's flow runs.
      {.name = "flow-run-crashed-or-failed",
       .files = {"task-manager/flow-runs*.json"},
       .pattern = R"re("state_type": "(CRASHED|FAILED)")re",
       .severity = kError,
       .service = "task-manager",
       .summary = "Flow runs CRASHED or FAILED"},
      {.name = "flow-run-late",
       .files = {"task-manager/flow-runs*.json"},
       .pattern = R"("state_name": "Late")",
       .severity = kWarning,
       .service = "task-manager",
       .summary = "Flow runs late (not started when scheduled)"},
      // The API server.
      {.name = "api-server-5xx",
       .files = {"logs/korvalen-server/*.log"},
       .pattern = R"("[A-Z]+ [^ "]+ HTTP/[0-9.]+" 5[0-9][0-9]\b)",
       .severity = kWarning,
       .summary = "API server answered with 5xx errors"},
      // Resources.
      {.name = "disk-usage-high",
       .files = {"metrics/*.txt"},
       .check = NumberAbove,
       .pattern = R"((?P<value>[0-9]+(\.[0-9]+)?)%\s+/\S*\s*$)",
       .threshold = 90,
       .severity = kWarning,
       .summary = "Disk usage above 90%"},
  };
  // Other patterns rest on exact layouts. container-previous-instance matches "^", so any line of
  // a previous-instance log fires, with its first line as evidence. postgres-fatal requires the
  // two spaces PostgreSQL prints after "FATAL:". rabbitmq-queue-without-consumers wants a
  // tab-separated line with a nonzero message count and 0 consumers, so "korvalen.events\t12\t0"
  // fires, but a queue with 0 messages, or one with a consumer, does not. The one-argument
  // findInBundle runs this table.
  return rules;
}

}  // namespace korvalen
