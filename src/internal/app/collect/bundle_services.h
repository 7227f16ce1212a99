// The services whose container logs go into every bundle, in the order
// their collectors run.
#pragma once

#include <array>
#include <string_view>

namespace korvalen {

inline constexpr std::array<std::string_view, 8> kBundleServices = {
    "korvalen-server", "task-worker",
    "database",        "message-queue",
    "cache",           "task-manager",
    "task-manager-db", "task-manager-background-svc",
};

}  // namespace korvalen
