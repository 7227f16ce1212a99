/*
 * Builds the report page as one string. It writes a fixed head holding a content security policy
 * and inline style, then the deployment, findings, collectors, services and log-activity sections
 * in that order, then a closing footer. A Page holds the HTML so far. Each list is cut at a fixed
 * row count, and each row is also checked against the size budget; rows dropped either way are
 * counted, and finish writes those counts into the footer. The log section puts every service on
 * one time window and one peak so that their strips compare. writeReportHtml renders first, then
 * writes to a newly created owner-only file.
 */
#include "report/report_html.h"

#include <fmt/format.h>

#include <unistd.h>

#include <algorithm>

#include "core/write_file.h"
#include "report/heat_strip.h"
#include "report/html_text.h"

namespace korvalen {
namespace {

// Bounds on what one piece of outside text and one list may add, so that
// the page stays small enough to mail and to open; the size check below
// holds even should these not.
constexpr std::size_t kNameLimit = 200;
// kNameLimit cuts names, states, labels and paths; kTextLimit cuts summaries, reasons, evidence
// text and sources.
constexpr std::size_t kTextLimit = 1000;
// These caps are also quoted in the footer's last line, so that line stays true as long as every
// list honours its cap.
constexpr std::size_t kMaxCollectors = 100;
constexpr std::size_t kMaxServices = 50;
constexpr std::size_t kMaxReplicasPerService = 20;
constexpr std::size_t kMaxFindings = 500;
constexpr std::size_t kMaxSources = 20;
// Kept free below kReportSizeLimit for the closing note and the end tags.
constexpr std::size_t kClosingReserve = 32 * 1024;
// The most spans in one heat strip; sharedWindow lowers it for windows shorter than 48 seconds.
constexpr std::size_t kHeatBuckets = 48;
// Owner read and write only; the write test checks exactly these bits.
constexpr mode_t kReportFileMode = 0600;

// renderReportHtml fills {title} by plain string replacement, not by fmt, because the braces in
// the style rules would be taken as format fields.
constexpr std::string_view kHead = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; style-src 'unsafe-inline'; base-uri 'none'; form-action 'none'">
<meta name="referrer" content="no-referrer">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>{title}</title>
<style>
body { font-family: sans-serif; margin: 1.5em; color: #222; }
h1 { font-size: 1.5em; }
h2 { font-size: 1.2em; margin-top: 1.6em; border-bottom: 1px solid #ccc; }
table { border-collapse: collapse; }
th, td { text-align: left; padding: 0.2em 0.6em; border-bottom: 1px solid #eee; vertical-align: top; }
td.number { text-align: right; }
code, .evidence { font-family: monospace; white-space: pre-wrap; word-break: break-all; }
.status-failed, .severity-error { color: #b71c1c; font-weight: bold; }
.status-skipped, .severity-warning { color: #8a5a00; }
.status-success, .severity-info { color: #1b5e20; }
.legend { color: #555; font-size: 0.9em; }
footer { margin-top: 2em; color: #555; font-size: 0.9em; }
</style>
</head>
<body>
)";

// The page so far and what was left out of it to keep it bounded.
class Page {
 public:
  // Reserving 64 KiB up front spares repeated regrowth on ordinary pages; larger pages still grow
  // up to kReportSizeLimit.
  Page() { html_.reserve(64 * 1024); }

  void add(std::string_view text) { html_ += text; }

  // Whether rows may still be added; once the budget is spent the rest of
  // a list is counted as left out without being rendered.
  bool hasRoom() const {
    // The budget is 2 MiB − 32 KiB = 2,064,384 bytes. Callers check this before formatting a row,
    // so once the budget is spent the remaining rows are counted without being built.
    return html_.size() < kReportSizeLimit - kClosingReserve;
  }
  void leaveOutRow() { ++rowsLeftOutForSize_; }

  // Appends a list row unless that would pass the size budget; counts it
  // as left out then.
  void addRow(const std::string& row) {
    // A row that would end past the budget is dropped whole, so no half row is written. A later,
    // shorter row may still fit.
    if (html_.size() + row.size() > kReportSizeLimit - kClosingReserve) {
      leaveOutRow();
      return;
    }
    html_ += row;
  }

  // Notes are written into the footer as they are, without htmlText. The callers build them only
  // from counts and fixed words.
  void leftOut(std::string note) { notes_.push_back(std::move(note)); }

  std::string finish(const std::vector<std::string>& sources);

 private:
  std::string html_;
  std::size_t rowsLeftOutForSize_ = 0;
  std::vector<std::string> notes_;
};

// Runs after every section, out of the 32 KiB kept free, so the footer and end tags always close
// the page. It moves html_ out, so it is called once.
std::string Page::finish(const std::vector<std::string>& sources) {
  html_ += "<footer id=\"closing-note\">\n<h2>About this page</h2>\n<ul>\n";
  const std::size_t shown = std::min(sources.size(), kMaxSources);
  for (std::size_t i = 0; i < shown; ++i) {
    html_ += fmt::format("<li>{}</li>\n", htmlText(sources[i], kTextLimit));
  }
  for (const std::string& note : notes_) {
    html_ += fmt::format("<li class=\"left-out\">{}</li>\n", note);
  }
  // A single line counts the rows dropped for size, across all lists together.
  if (rowsLeftOutForSize_ > 0) {
    html_ += fmt::format(
        "<li class=\"left-out\">{} more rows were left out to keep this page "
        "under {} MiB.</li>\n",
        rowsLeftOutForSize_, kReportSizeLimit / (1024 * 1024));
  }
  html_ += fmt::format(
      "<li>Texts from the deployment are cut at {} bytes; lists at {} "
      "collectors, {} services, {} containers per service and {} findings; "
      "the page stays under {} MiB. It runs no script and loads nothing: "
      "links lead to the files beside it in the bundle.</li>\n",
      kTextLimit, kMaxCollectors, kMaxServices, kMaxReplicasPerService,
      kMaxFindings, kReportSizeLimit / (1024 * 1024));
  html_ += "</ul>\n</footer>\n</body>\n</html>\n";
  return std::move(html_);
}

// An empty text shows an em dash entity instead of a blank cell; any other text is escaped and cut
// at `limit`.
std::string cellText(std::string_view text, std::size_t limit = kTextLimit) {
  return text.empty() ? "&#8212;" : htmlText(text, limit);
}

std::string optionalNumber(const std::optional<std::int64_t>& value) {
  return value ? std::to_string(*value) : "&#8212;";
}

// 999 gives "999 ms"; 1200 gives "1.2 s"; 60000 gives "60.0 s", as the render test expects.
std::string durationText(const std::optional<std::int64_t>& ms) {
  if (!ms) return "&#8212;";
  if (*ms < 1000) return fmt::format("{} ms", *ms);
  return fmt::format("{:.1f} s", static_cast<double>(*ms) / 1000.0);
}

// With 600 findings and a limit of 500, this gives "100 more findings were left out (at most 500
// are shown)."
void leaveOutBeyond(Page& page, std::size_t total, std::size_t limit,
                    std::string_view what) {
  if (total <= limit) return;
  page.leftOut(fmt::format("{} more {} were left out (at most {} are shown).",
                           total - limit, what, limit));
}

void addDeployment(Page& page, const ReportDeployment& d) {
  // The pairs point into `d` and are used only within this call. Every value, the collection time
  // included, is cut at kNameLimit.
  const std::pair<const char*, const std::string*> facts[] = {
      {"Environment", &d.environment},
      {"Project or namespace", &d.target},
      {"Product version", &d.productVersion},
      {"Edition", &d.edition},
      {"Helm release", &d.helmRelease},
      {"Collected at", &d.collectedAt},
      {"Collect id", &d.collectID},
      {"Tool version", &d.toolVersion},
  };
  page.add("<section id=\"deployment\">\n<h2>Deployment</h2>\n<table>\n");
  for (const auto& [label, value] : facts) {
    page.add(fmt::format("<tr><th>{}</th><td>{}</td></tr>\n", label,
                         cellText(*value, kNameLimit)));
  }
  page.add("</table>\n</section>\n");
}

std::string evidenceCell(const Finding& finding) {
  if (finding.evidencePath.empty()) return "&#8212;";
  std::string where = htmlText(finding.evidencePath, kNameLimit);
  if (finding.evidenceLine > 0) {
    where += fmt::format(":{}", finding.evidenceLine);
  }
  std::string cell;
  if (std::optional<std::string> href = bundleHref(finding.evidencePath)) {
    cell = fmt::format("<a href=\"{}\">{}</a>", *href, where);
  } else {
    cell = where;
  }
  if (!finding.evidenceText.empty()) {
    cell += fmt::format("<div class=\"evidence\">{}</div>",
                        htmlText(finding.evidenceText, kTextLimit));
  }
  return cell;
}

void addFindings(Page& page, const std::vector<Finding>& findings) {
  page.add("<section id=\"findings\">\n<h2>Findings</h2>\n");
  if (findings.empty()) {
    page.add("<p id=\"no-findings\">No rule found anything to look at.</p>\n");
  } else {
    page.add(
        "<table id=\"findings-table\">\n<thead><tr><th>Severity</th>"
        "<th>Rule</th><th>Service</th><th>Summary</th><th>Evidence</th>"
        "</tr></thead>\n<tbody>\n");
    // Errors first, then warnings, then the rest, each in the rules' order.
    std::vector<const Finding*> ordered;
    for (const Finding& finding : findings) ordered.push_back(&finding);
    // Sorting pointers leaves `findings` untouched; the stable sort keeps the input order among
    // findings of equal severity.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const Finding* a, const Finding* b) {
                       return a->severity < b->severity;
                     });
    // The cap is applied after sorting, so the findings it drops come from the end of the sorted
    // order.
    const std::size_t shown = std::min(ordered.size(), kMaxFindings);
    for (std::size_t i = 0; i < shown; ++i) {
      if (!page.hasRoom()) {
        page.leaveOutRow();
        continue;
      }
      const Finding& f = *ordered[i];
      const std::string_view severity = findingSeverityText(f.severity);
      page.addRow(fmt::format(
          "<tr class=\"finding\"><td class=\"severity severity-{0}\">{0}</td>"
          "<td class=\"rule\">{1}</td><td class=\"service\">{2}</td>"
          "<td class=\"summary\">{3}</td><td>{4}</td></tr>\n",
          severity, htmlText(f.rule, kNameLimit),
          cellText(f.service, kNameLimit), htmlText(f.summary, kTextLimit),
          evidenceCell(f)));
    }
    page.add("</tbody>\n</table>\n");
    // This counts only findings past the row cap; rows dropped for size go to the footer's row
    // count instead.
    leaveOutBeyond(page, ordered.size(), kMaxFindings, "findings");
  }
  page.add("</section>\n");
}

void addCollectors(Page& page, const std::vector<ReportCollector>& collectors) {
  page.add(
      "<section id=\"collectors\">\n<h2>Collectors</h2>\n"
      "<table id=\"collectors-table\">\n<thead><tr><th>Collector</th>"
      "<th>Status</th><th>Time</th><th>Bytes</th><th>Error</th></tr>"
      "</thead>\n<tbody>\n");
  const std::size_t shown = std::min(collectors.size(), kMaxCollectors);
  for (std::size_t i = 0; i < shown; ++i) {
    if (!page.hasRoom()) {
      page.leaveOutRow();
      continue;
    }
    const ReportCollector& c = collectors[i];
    // Escaped once and used both as the class suffix and as the text: "failed" yields class
    // status-failed, which kHead's style colours.
    const std::string status = htmlText(c.status, kNameLimit);
    page.addRow(fmt::format(
        "<tr class=\"collector\"><td class=\"name\">{}</td>"
        "<td class=\"status status-{}\">{}</td><td class=\"time "
        "number\">{}</td>"
        "<td class=\"bytes number\">{}</td><td class=\"reason\">{}</td></tr>\n",
        htmlText(c.name, kNameLimit), status, status,
        durationText(c.durationMs), optionalNumber(c.bytes),
        c.reason.empty() ? std::string() : htmlText(c.reason, kTextLimit)));
  }
  page.add("</tbody>\n</table>\n</section>\n");
  leaveOutBeyond(page, collectors.size(), kMaxCollectors, "collectors");
}

void addServices(Page& page, const std::vector<ReportService>& services) {
  page.add(
      "<section id=\"services\">\n<h2>Services</h2>\n"
      "<table id=\"services-table\">\n<thead><tr><th>Service</th>"
      "<th>Container</th><th>State</th><th>Status</th><th>Restarts</th>"
      "<th>Last exit</th></tr></thead>\n<tbody>\n");
  // Replicas past the per-service cap are summed over all shown services into one note. A service
  // with 30 replicas shows 20 and adds 10.
  std::size_t replicasLeftOut = 0;
  const std::size_t shown = std::min(services.size(), kMaxServices);
  for (std::size_t i = 0; i < shown; ++i) {
    const ReportService& s = services[i];
    const std::string name = htmlText(s.name, kNameLimit);
    // A service with no replicas gets one row spanning the five other columns. It is not checked
    // with hasRoom first, but addRow still drops it when it does not fit.
    if (s.replicas.empty()) {
      page.addRow(
          fmt::format("<tr class=\"service-none\"><td class=\"service\">{}</td>"
                      "<td colspan=\"5\">{}</td></tr>\n",
                      name,
                      s.replicasUnknown ? "containers could not be listed"
                                        : "no containers"));
      continue;
    }
    const std::size_t replicas =
        std::min(s.replicas.size(), kMaxReplicasPerService);
    replicasLeftOut += s.replicas.size() - replicas;
    for (std::size_t r = 0; r < replicas; ++r) {
      if (!page.hasRoom()) {
        page.leaveOutRow();
        continue;
      }
      const ReportReplica& replica = s.replicas[r];
      page.addRow(fmt::format(
          "<tr class=\"replica\"><td class=\"service\">{}</td>"
          "<td class=\"container\">{}</td><td class=\"state\">{}</td>"
          "<td class=\"status\">{}</td><td class=\"restarts number\">{}</td>"
          "<td class=\"last-exit\">{}</td></tr>\n",
          name, htmlText(replica.name, kNameLimit),
          cellText(replica.state, kNameLimit),
          cellText(replica.status, kNameLimit),
          optionalNumber(replica.restarts),
          cellText(replica.lastExit, kNameLimit)));
    }
  }
  page.add("</tbody>\n</table>\n</section>\n");
  leaveOutBeyond(page, services.size(), kMaxServices, "services");
  if (replicasLeftOut > 0) {
    page.leftOut(fmt::format(
        "{} more containers were left out (at most {} per service are shown).",
        replicasLeftOut, kMaxReplicasPerService));
  }
}

// Spans from the earliest first time to the latest last time over every service with a dated line,
// shown or not. Services with no dated line do not move it, and with none at all there is no
// window.
std::optional<HeatWindow> sharedWindow(
    const std::vector<ReportService>& services) {
  std::optional<HeatWindow> window;
  for (const ReportService& s : services) {
    if (!s.activity.firstTime()) continue;
    if (!window) {
      window = HeatWindow{*s.activity.firstTime(), *s.activity.lastTime(),
                          kHeatBuckets};
    }
    window->from = std::min(window->from, *s.activity.firstTime());
    window->to = std::max(window->to, *s.activity.lastTime());
  }
  // A short window gets one span a second at the least.
  if (window) {
    // A window of 10 seconds (to − from = 9) gets 10 buckets; anything 48 seconds or longer gets
    // 48.
    window->buckets = static_cast<std::size_t>(std::min<std::int64_t>(
        kHeatBuckets, window->to - window->from + 1));
  }
  return window;
}

void addLogActivity(Page& page, const std::vector<ReportService>& services) {
  page.add(
      "<section id=\"log-activity\">\n<h2>Errors and warnings in the "
      "logs</h2>\n");
  const std::optional<HeatWindow> window = sharedWindow(services);
  const std::size_t shown = std::min(services.size(), kMaxServices);
  // When there is no window, each entry stays an empty vector and is never drawn.
  std::vector<std::vector<LineCounts>> buckets(shown);
  // Keeps the highest bucket count for each kind separately, over all shown services, so every
  // strip is shaded on the same scale.
  LineCounts peak;
  for (std::size_t i = 0; i < shown && window; ++i) {
    buckets[i] =
        services[i].activity.buckets(window->from, window->to, window->buckets);
    for (const LineCounts& b : buckets[i]) {
      peak.errors = std::max(peak.errors, b.errors);
      peak.warnings = std::max(peak.warnings, b.warnings);
    }
  }
  if (window) {
    page.add(fmt::format(
        "<p class=\"legend\">From {} to {} UTC in {} equal spans; upper row "
        "error lines, lower row warning lines, darker for more. Lines "
        "without a time of their own count with the line before.</p>\n",
        timeText(window->from), timeText(window->to), window->buckets));
  }
  page.add(
      "<table id=\"log-activity-table\">\n<thead><tr><th>Service</th>"
      "<th>Log files</th><th>Lines</th><th>Errors</th><th>Warnings</th>"
      "<th>Over time</th></tr></thead>\n<tbody>\n");
  for (std::size_t i = 0; i < shown; ++i) {
    if (!page.hasRoom()) {
      page.leaveOutRow();
      continue;
    }
    const ReportService& s = services[i];
    std::string strip;
    // Without dated lines the cell says why: no lines at all, or lines with no time.
    if (!window || !s.activity.firstTime()) {
      strip = s.activity.lines() == 0 ? "no log lines collected"
                                      : "no line carries a time";
    } else {
      strip = heatStripSvg(buckets[i], *window, peak);
    }
    page.addRow(fmt::format(
        "<tr class=\"log-activity\"><td class=\"service\">{}</td>"
        "<td class=\"number\">{}</td><td class=\"number\">{}</td>"
        "<td class=\"errors number\">{}</td>"
        "<td class=\"warnings number\">{}</td><td>{}</td></tr>\n",
        htmlText(s.name, kNameLimit), s.logFiles, s.activity.lines(),
        s.activity.total().errors, s.activity.total().warnings, strip));
  }
  page.add("</tbody>\n</table>\n</section>\n");
}

}  // namespace

// The collect id is escaped once, and the same title fills both the <title> and the <h1>.
std::string renderReportHtml(const ReportData& data) {
  Page page;
  const std::string title = "Korvalen support bundle " +
                            htmlText(data.deployment.collectID, kNameLimit);
  std::string head(kHead);
  // 7 is the length of "{title}", which kHead holds exactly once.
  head.replace(head.find("{title}"), 7, title);
  page.add(head);
  page.add(fmt::format("<h1>{}</h1>\n", title));
  addDeployment(page, data.deployment);
  addFindings(page, data.findings);
  addCollectors(page, data.collectors);
  addServices(page, data.services);
  addLogActivity(page, data.services);
  return page.finish(data.sources);
}

// The file is created, written and closed in that order. A close error is reported only when the
// write succeeded; otherwise it is consumed so that the write error is the one returned.
Error writeReportHtml(const std::string& path, const ReportData& data) {
  const std::string html = renderReportHtml(data);
  Expected<UniqueFd> file = createNewFile(path, kReportFileMode);
  Error err = file ? writeAll(file->get(), path, html) : file.error();
  if (file) {
    Error closed = file->close();
    if (!err) {
      err = closed;
    } else {
      consumeError(closed);
    }
  }
  // On success this returns the empty Error.
  if (!err) return err;
  // A cut page must not pass for the report; the file is ours to remove.
  if (file) ::unlink(path.c_str());
  return wrapf(err, "failed to write report {}", path);
}

}  // namespace korvalen
