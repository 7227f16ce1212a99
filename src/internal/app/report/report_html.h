// The bundle's report page: one self-contained HTML file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.h"
#include "report/report_data.h"

namespace korvalen {

inline constexpr std::string_view kReportFileName = "report.html";

// The page never grows past this, whatever the deployment and its logs
// hold: rows that would pass it are left out and counted in the page.
inline constexpr std::size_t kReportSizeLimit = 2 * 1024 * 1024;

// The page: inline CSS and SVG, no script, nothing loaded from anywhere
// (a content security policy says so to the browser as well), every text
// from outside escaped and cut, links only to files of the bundle. Lists
// are cut at fixed row counts and, should the page still come near
// kReportSizeLimit, at that size; the closing note says what was left out.
std::string renderReportHtml(const ReportData& data);

// Writes the page to `path`, which must not exist yet (a link there fails
// it too), readable by its owner only. Fails with "failed to write report
// <path>: ...".
Error writeReportHtml(const std::string& path, const ReportData& data);

}  // namespace korvalen
