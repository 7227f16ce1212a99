// The line that tells the operator where a finished archive is and how big
// it is, the same for a bundle and a backup.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvalen {

// Logs `message` ("Bundle created successfully") at info with the fields
// `path`, then `filename` when given, then `size_bytes` and `size_human`
// (formatBytes) when the file's size can be read.
void logArchiveCreated(std::string_view message, const std::string& path,
                       const std::optional<std::string>& filename = {});

}  // namespace korvalen
