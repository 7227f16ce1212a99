// The member names of name/value entries, as Kubernetes, container engines
// and many APIs list variables: {"name": "DB_PASSWORD", "value": "..."}, or
// in YAML "- name: DB_PASSWORD" above "value: ...". The secret stands under
// the harmless key "value"; the entry's name says that it is one.
#pragma once

#include <string_view>

namespace korvalen {

// "name" or "key", in any ASCII letter case.
bool isEntryNameKey(std::string_view key);

// "value", in any ASCII letter case.
bool isEntryValueKey(std::string_view key);

}  // namespace korvalen
