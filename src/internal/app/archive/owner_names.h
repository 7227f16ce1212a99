// User and group names of file owners, looked up once per id.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>

namespace korvalen {

// Names that cannot be resolved are empty; archives then carry only the
// numeric ids, which is what tar readers expect in that case.
class OwnerNames {
 public:
  const std::string& userName(uid_t uid);
  const std::string& groupName(gid_t gid);

 private:
  std::map<uid_t, std::string> users_;
  std::map<gid_t, std::string> groups_;
};

}  // namespace korvalen
