/*
 * Maps uids and gids to names with getpwuid_r and getgrgid_r. Every answer is cached in the
 * per-object maps, including the empty name given for unknown ids or failures, so each id is
 * looked up at most once.
 */
#include "archive/owner_names.h"

#include <grp.h>
#include <pwd.h>

#include <cerrno>
#include <vector>

namespace korvalen {
namespace {

// The buffer doubles from 1 KiB to 1 MiB, so at most eleven tries are made before repeated ERANGE
// gives an empty name.
constexpr std::size_t kInitialLookupBuffer = 1024;
constexpr std::size_t kMaxLookupBuffer = 1024 * 1024;

std::string textOrEmpty(const char* text) {
  return text ? text : "";
}

// Both lookups retry with a larger buffer on ERANGE and give up (empty
// name) on any other failure or when no entry matches.
std::string lookUpUserName(uid_t uid) {
  for (std::size_t size = kInitialLookupBuffer; size <= kMaxLookupBuffer;
       size *= 2) {
    std::vector<char> buffer(size);
    passwd record{};
    passwd* found = nullptr;
    int rc = ::getpwuid_r(uid, &record, buffer.data(), size, &found);
    if (rc == ERANGE) continue;
    // A zero result with no record found means the id has no entry.
    return rc == 0 && found != nullptr ? textOrEmpty(found->pw_name) : "";
  }
  return "";
}

std::string lookUpGroupName(gid_t gid) {
  for (std::size_t size = kInitialLookupBuffer; size <= kMaxLookupBuffer;
       size *= 2) {
    std::vector<char> buffer(size);
    group record{};
    group* found = nullptr;
    int rc = ::getgrgid_r(gid, &record, buffer.data(), size, &found);
    if (rc == ERANGE) continue;
    return rc == 0 && found != nullptr ? textOrEmpty(found->gr_name) : "";
  }
  return "";
}

}  // namespace

const std::string& OwnerNames::userName(uid_t uid) {
  auto it = users_.find(uid);
  // The returned reference stays valid because std::map inserts never move existing elements.
  if (it == users_.end()) it = users_.emplace(uid, lookUpUserName(uid)).first;
  return it->second;
}

const std::string& OwnerNames::groupName(gid_t gid) {
  auto it = groups_.find(gid);
  if (it == groups_.end()) {
    it = groups_.emplace(gid, lookUpGroupName(gid)).first;
  }
  return it->second;
}

}  // namespace korvalen
