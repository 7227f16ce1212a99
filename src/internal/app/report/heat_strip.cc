#include "report/heat_strip.h"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>

namespace korvalen {
namespace {

constexpr int kCellWidth = 10;
constexpr int kCellHeight = 14;

struct RowStyle {
  const char* colour;
  const char* noun;
  std::uint64_t LineCounts::*count;
  std::uint64_t peak;
};

// Zero is a pale grey; any count at least a quarter of the full colour, so
// a single line stands out.
std::string cell(int x, int y, std::uint64_t count, const RowStyle& row,
                 const std::string& span) {
  if (count == 0) {
    return fmt::format(
        R"(<rect x="{}" y="{}" width="{}" height="{}" fill="#eeeeee"><title>{}: no {}</title></rect>)",
        x, y, kCellWidth - 1, kCellHeight - 1, span, row.noun);
  }
  const double share = row.peak == 0 ? 1.0
                                     : static_cast<double>(count) /
                                           static_cast<double>(row.peak);
  return fmt::format(
      R"(<rect x="{}" y="{}" width="{}" height="{}" fill="{}" fill-opacity="{:.2f}"><title>{}: {} {}</title></rect>)",
      x, y, kCellWidth - 1, kCellHeight - 1, row.colour, 0.25 + 0.75 * share,
      span, count, row.noun);
}

}  // namespace

std::string timeText(std::int64_t seconds) {
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm parts{};
  if (::gmtime_r(&time, &parts) == nullptr) return std::to_string(seconds);
  char text[32];
  if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts) == 0) {
    return std::to_string(seconds);
  }
  return text;
}

std::string heatStripSvg(const std::vector<LineCounts>& counts,
                         const HeatWindow& window, const LineCounts& peak) {
  const RowStyle rows[] = {
      {"#c62828", "error lines", &LineCounts::errors, peak.errors},
      {"#ef8f00", "warning lines", &LineCounts::warnings, peak.warnings},
  };
  const int width = static_cast<int>(counts.size()) * kCellWidth;
  std::string svg = fmt::format(
      R"(<svg class="heat" width="{0}" height="{1}" viewBox="0 0 {0} {1}" role="img">)",
      width, 2 * kCellHeight);
  const std::int64_t length = window.to - window.from + 1;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    const std::int64_t start =
        window.from + static_cast<std::int64_t>(static_cast<__int128>(length) *
                                                i / counts.size());
    const std::int64_t end =
        window.from +
        static_cast<std::int64_t>(static_cast<__int128>(length) * (i + 1) /
                                  counts.size()) -
        1;
    const std::string span = fmt::format("{} to {} UTC", timeText(start),
                                         timeText(std::max(start, end)));
    for (int r = 0; r < 2; ++r) {
      svg += cell(static_cast<int>(i) * kCellWidth, r * kCellHeight,
                  counts[i].*rows[r].count, rows[r], span);
    }
  }
  svg += "</svg>";
  return svg;
}

}  // namespace korvalen
