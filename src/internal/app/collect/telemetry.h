// The "telemetry" collector: the product's own telemetry export, made by
// `korvalenctl` inside a task worker and copied into the bundle.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "collect/collector.h"
#include "core/duration.h"
#include "core/error.h"

namespace korvalen {

// Where the export is written inside the task-worker container.
inline constexpr std::string_view kTelemetryExportPath =
    "/tmp/korvalenops_telemetry_export.json";
// The look-back window when none (zero or less) is given.
inline constexpr std::int64_t kDefaultTelemetryDays = 30;
inline constexpr Duration kTelemetryExportLimit = std::chrono::seconds(300);
inline constexpr Duration kTelemetryCleanupLimit = std::chrono::seconds(60);

// The UTC date `days` days before `now` as YYYY-MM-DD; zero or fewer days
// mean kDefaultTelemetryDays. A window reaching before 0001-01-01 starts
// there, the earliest date the four-digit form can show.
std::string telemetryStartDate(std::chrono::system_clock::time_point now,
                               std::int64_t days);

// Why a failed export skips the collector: the product's "no snapshots"
// answer, else the line of the output that explains the failure (or the
// error's text when the output has none), masked and, when long, cut to
// its end (errorOutputTail).
std::string telemetrySkipReason(std::string_view output, const Error& error);

// Exports into telemetry/telemetry-export.json. A failed export is a
// collectSkipError, its output kept in telemetry/telemetry-export.err.txt.
Error collectTelemetry(CollectContext& cc);

// Skipped when no task worker is deployed.
Collector telemetryCollector();

}  // namespace korvalen
