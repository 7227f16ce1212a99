#include "backup/retention/retention_policy.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

namespace korvalen {
namespace {

constexpr std::int64_t kSecondsPerDay = 24 * 60 * 60;

}  // namespace

bool retentionEnabled(const RetentionConfig& policy) {
  return policy.days > 0 || policy.count > 0;
}

void sortBackupRefsNewestFirst(std::vector<BackupRef>& refs) {
  // Each name is parsed once, not at every comparison.
  std::vector<std::pair<std::optional<TimePoint>, BackupRef>> timed;
  timed.reserve(refs.size());
  for (BackupRef& ref : refs) {
    std::optional<TimePoint> time = backupTimestamp(ref.name);
    timed.emplace_back(time, std::move(ref));
  }
  std::sort(timed.begin(), timed.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) {
      if (!a.first || !b.first) return a.first.has_value();
      return *a.first > *b.first;
    }
    return a.second.name > b.second.name;
  });
  refs.clear();
  for (auto& [time, ref] : timed) refs.push_back(std::move(ref));
}

bool retentionKeeps(std::string_view name, std::size_t index,
                    const RetentionConfig& policy, TimePoint now) {
  if (index == 0) return true;
  if (policy.days > 0) {
    if (std::optional<TimePoint> time = backupTimestamp(name)) {
      // In whole seconds, as the names carry them; whole days of age
      // compared with `days` need no multiplication that a huge `days`
      // could overflow. A name from the future is younger than any limit.
      using std::chrono::seconds;
      const std::int64_t age =
          std::chrono::duration_cast<seconds>(now.time_since_epoch()).count() -
          std::chrono::duration_cast<seconds>(time->time_since_epoch()).count();
      if (age < 0 || age / kSecondsPerDay < policy.days) return true;
    }
  }
  return policy.count > 0 && index < static_cast<std::uint64_t>(policy.count);
}

RetentionSelection selectPrunable(std::vector<BackupRef> refs,
                                  const RetentionConfig& policy,
                                  TimePoint now) {
  // Whatever is not a backup archive name is neither kept nor pruned.
  std::erase_if(refs, [](const BackupRef& ref) {
    return !isBackupArchiveName(ref.name);
  });
  sortBackupRefsNewestFirst(refs);
  RetentionSelection selection;
  if (!retentionEnabled(policy)) {
    selection.kept = std::move(refs);
    return selection;
  }
  for (std::size_t i = 0; i < refs.size(); ++i) {
    if (retentionKeeps(refs[i].name, i, policy, now)) {
      selection.kept.push_back(std::move(refs[i]));
    } else {
      selection.candidates.push_back(std::move(refs[i]));
    }
  }
  return selection;
}

}  // namespace korvalen
