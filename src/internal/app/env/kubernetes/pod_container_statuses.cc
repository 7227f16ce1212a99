#include "env/kubernetes/pod_container_statuses.h"

#include <charconv>

#include "core/path_component.h"
#include "core/quoted_text.h"
#include "env/kubernetes/kubectl_names.h"
#include "env/text_lines.h"

namespace korvalen {
namespace {

std::vector<std::string> whiteSpaceFields(const std::string& line) {
  std::vector<std::string> fields;
  const char* space = " \t\r\v\f";
  std::size_t start = line.find_first_not_of(space);
  while (start != std::string::npos) {
    std::size_t end = line.find_first_of(space, start);
    fields.push_back(line.substr(start, end - start));
    start = end == std::string::npos ? end : line.find_first_not_of(space, end);
  }
  return fields;
}

Expected<long long> parseRestartCount(const std::string& text) {
  long long count = 0;
  const char* begin = text.data();
  const char* end = begin + text.size();
  auto [stop, failure] = std::from_chars(begin, end, count);
  if (failure == std::errc::result_out_of_range) {
    return makeError("value out of range");
  }
  if (failure != std::errc() || stop != end) {
    return makeError("not a decimal integer");
  }
  return count;
}

}  // namespace

Expected<std::vector<Replica>> parsePodContainerStatuses(
    const std::string& service, const std::string& pod,
    std::string_view output) {
  std::vector<Replica> replicas;
  const std::vector<std::string> lines = nonEmptyLines(output);
  // Pod and container name the replica's log files in the bundle.
  if (Error err = checkPathComponent(pod); err && !lines.empty()) {
    return wrapError(err, "unusable pod name");
  }
  for (const std::string& line : lines) {
    std::vector<std::string> fields = whiteSpaceFields(line);
    if (fields.size() != 2) {
      return errorf("unexpected container status line {} for pod {}",
                    quoteText(line), pod);
    }
    Expected<long long> count = parseRestartCount(fields[1]);
    if (!count) {
      return wrapf(count.error(),
                   "invalid restart count {} for container {}/{}",
                   quoteText(fields[1]), pod, fields[0]);
    }
    if (Error err = checkPathComponent(fields[0])) {
      return wrapf(err, "unusable container name in pod {}", pod);
    }
    if (Error err = checkKubectlName("container", fields[0])) return err;
    replicas.push_back(Replica{service, pod, fields[0], *count > 0});
  }
  return replicas;
}

}  // namespace korvalen
