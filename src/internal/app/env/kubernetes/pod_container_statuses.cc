/*
 * Turns kubectl's tab-separated container status output for one pod into one Replica per
 * container. parsePodContainerStatuses drops blank lines with statusLines and splits each kept
 * line with tabFields. It pads short lines to the eight columns of Field, parses the restart count
 * with parseCount and checks the pod and container names. statusOf then derives state, readiness
 * and the previous exit. The first bad line or name fails the whole parse.
 */
#include "env/kubernetes/pod_container_statuses.h"

#include <charconv>

#include "core/path_component.h"
#include "core/quoted_text.h"
#include "core/text_trim.h"
#include "env/kubernetes/kubectl_names.h"

namespace korvalen {
namespace {

// Column positions in a status line; kFieldCount, 8, is the number of columns.
enum Field : std::size_t {
  kName,
  kRestartCount,
  kReady,
  kRunningSince,
  kWaitingReason,
  kTerminatedReason,
  kLastReason,
  kLastExitCode,
  kFieldCount
};

// Lines that hold more than white space, untrimmed: a field may be empty.
std::vector<std::string_view> statusLines(std::string_view output) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string_view::npos) end = output.size();
    const std::string_view line = output.substr(start, end - start);
    // Blank or all-space lines are dropped, but kept lines stay untrimmed so the tabs that mark
    // empty fields survive.
    if (!trimSpace(line).empty()) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

std::vector<std::string> tabFields(std::string_view line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  while (true) {
    // Each piece between tabs is trimmed and kept even when empty, so n tabs give n+1 fields.
    const std::size_t tab = line.find('\t', start);
    fields.push_back(trimSpace(line.substr(start, tab == std::string_view::npos
                                                      ? std::string_view::npos
                                                      : tab - start)));
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  return fields;
}

Expected<long long> parseCount(const std::string& text) {
  long long count = 0;
  const char* begin = text.data();
  const char* end = begin + text.size();
  // The whole text must be consumed: "1.5" stops at '.' and is refused, and 99999999999999999999
  // exceeds long long and reports out of range.
  auto [stop, failure] = std::from_chars(begin, end, count);
  if (failure == std::errc::result_out_of_range) {
    return makeError("value out of range");
  }
  if (failure != std::errc() || stop != end) {
    return makeError("not a decimal integer");
  }
  return count;
}

ReplicaStatus statusOf(const std::vector<std::string>& fields,
                       long long restarts) {
  ReplicaStatus status;
  // The first non-empty column among running-since, waiting reason and terminated reason picks the
  // state, in that order; with none, the state keeps the value ReplicaStatus starts with.
  if (!fields[kRunningSince].empty()) {
    status.state = "running";
  } else if (!fields[kWaitingReason].empty()) {
    status.state = "waiting";
    status.detail = fields[kWaitingReason];
  } else if (!fields[kTerminatedReason].empty()) {
    status.state = "terminated";
    status.detail = fields[kTerminatedReason];
  }
  // Any other text in the ready column leaves ready as ReplicaStatus starts it.
  if (fields[kReady] == "true" || fields[kReady] == "false") {
    status.ready = fields[kReady] == "true";
  }
  status.restarts = restarts;
  status.lastExitReason = fields[kLastReason];
  if (Expected<long long> code = parseCount(fields[kLastExitCode])) {
    status.lastExitCode = *code;
  } else {
    consumeError(code);  // absent: the container never ended
  }
  return status;
}

}  // namespace

Expected<std::vector<Replica>> parsePodContainerStatuses(
    const std::string& service, const std::string& pod,
    std::string_view output) {
  std::vector<Replica> replicas;
  const std::vector<std::string_view> lines = statusLines(output);
  // Pod and container name the replica's log files in the bundle.
  if (Error err = checkPathComponent(pod); err && !lines.empty()) {
    return wrapError(err, "unusable pod name");
  }
  for (std::string_view line : lines) {
    std::vector<std::string> fields = tabFields(line);
    // kubectl ends a range item's output at its first missing key, so the
    // status fields after one (a running container has no waiting reason)
    // are absent, and read as empty.
    if (fields.size() >= kReady && fields.size() <= kFieldCount) {
      fields.resize(kFieldCount);
    }
    if (fields.size() != kFieldCount) {
      return errorf("unexpected container status line {} for pod {}",
                    quoteText(line), pod);
    }
    const std::string& name = fields[kName];
    // The count is checked before the container name, so a line with both faults reports the
    // count.
    Expected<long long> count = parseCount(fields[kRestartCount]);
    if (!count) {
      return wrapf(count.error(),
                   "invalid restart count {} for container {}/{}",
                   quoteText(fields[kRestartCount]), pod, name);
    }
    if (Error err = checkPathComponent(name)) {
      return wrapf(err, "unusable container name in pod {}", pod);
    }
    if (Error err = checkKubectlName("container", name)) return err;
    // The replica counts as restarted when the count is above 0.
    replicas.push_back(
        Replica{service, pod, name, *count > 0, statusOf(fields, *count)});
  }
  return replicas;
}

}  // namespace korvalen
