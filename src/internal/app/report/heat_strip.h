// A service's error and warning lines over time as an inline SVG strip.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "report/log_activity.h"

namespace korvalen {

// The time span all strips of one page share, cut into `buckets` equal
// parts.
struct HeatWindow {
  std::int64_t from = 0;  // seconds since the epoch
  std::int64_t to = 0;
  std::size_t buckets = 48;
};

// `seconds` as "2025-03-14 09:30:05".
std::string timeText(std::int64_t seconds);

// Two rows of cells, errors above warnings, one cell per bucket of
// `counts` (window.buckets of them); the darker a cell, the nearer its
// count is to `peak` (the page's highest count of that kind in one
// bucket). Each cell's title gives its span and count.
std::string heatStripSvg(const std::vector<LineCounts>& counts,
                         const HeatWindow& window, const LineCounts& peak);

}  // namespace korvalen
