/*
 * Runs the findings rules over a bundle in one pass. findInBundle compiles every rule first, then
 * for each file picks the rules whose globs match its path. A file matched by a FailedCollectors
 * rule is read whole, up to a limit, and parsed as the manifest; otherwise the line rules go to a
 * FileScan, which is fed each line and turns what it gathered into findings in finish. All
 * findings are then sorted by severity, path, line and rule.
 */
#include "findings/rule_engine.h"

#include <fmt/format.h>
#include <fnmatch.h>
#include <re2/re2.h>
#include <re2/set.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tuple>

#include "findings/evidence.h"
#include "findings/line_reader.h"
#include "findings/rules.h"

namespace korvalen {
namespace {

constexpr std::string_view kManifestPath = "bundle_information.json";
// A file that keeps matching is one finding with a count, not thousands.
constexpr std::size_t kMaxServicesPerRuleAndFile = 64;

struct CompiledRule {
  const Rule* rule = nullptr;
  std::unique_ptr<RE2> pattern;
  std::unique_ptr<RE2> denominator;
  // Indices as NamedCapturingGroups reports them; -1 when the pattern has no such group.
  int serviceGroup = -1;  // capture index of (?P<service>...), or -1
  int valueGroup = -1;    // capture index of (?P<value>...), or -1
};

bool pathMatches(const Rule& rule, const std::string& path) {
  return std::any_of(rule.files.begin(), rule.files.end(),
                     [&](std::string_view glob) {
                       return ::fnmatch(std::string(glob).c_str(), path.c_str(),
                                        FNM_PATHNAME) == 0;
                     });
}

// logs/<service>/... names its service; so does logs/<service>.log.
std::string serviceOfPath(const std::string& path) {
  constexpr std::string_view kLogs = "logs/";
  // "logs/api/x.log" gives "api", "logs/redis.log" gives "redis", "logs/x" gives "x", and a path
  // outside logs/ gives "".
  if (path.rfind(kLogs, 0) != 0) return {};
  std::string rest = path.substr(kLogs.size());
  const std::size_t slash = rest.find('/');
  if (slash != std::string::npos) return rest.substr(0, slash);
  const std::size_t dot = rest.find('.');
  return rest.substr(0, dot);
}

std::optional<double> parseNumber(std::string_view text) {
  double value = 0;
  const auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a number: "17ms" or "" gives nothing.
  if (ec != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

Error compile(const Rule& rule, CompiledRule& out) {
  // Keeps a pointer to the rule, so the rules vector must outlive the compiled rules.
  out.rule = &rule;
  RE2::Options options;
  // Bad patterns are reported through the returned error instead of RE2's log.
  options.set_log_errors(false);
  if (!rule.pattern.empty()) {
    out.pattern = std::make_unique<RE2>(rule.pattern, options);
    if (!out.pattern->ok()) {
      return errorf("rule {}: bad pattern: {}", rule.name,
                    out.pattern->error());
    }
    const auto& groups = out.pattern->NamedCapturingGroups();
    if (auto it = groups.find("service"); it != groups.end()) {
      out.serviceGroup = it->second;
    }
    if (auto it = groups.find("value"); it != groups.end()) {
      out.valueGroup = it->second;
    }
  }
  if (!rule.denominator.empty()) {
    out.denominator = std::make_unique<RE2>(rule.denominator, options);
    if (!out.denominator->ok()) {
      return errorf("rule {}: bad denominator: {}", rule.name,
                    out.denominator->error());
    }
  }
  // Both checks read their number from the pattern's group "value", so a pattern without it is
  // refused up front.
  if ((rule.check == RuleCheck::NumberAbove ||
       rule.check == RuleCheck::RatioAbove) &&
      out.valueGroup < 0) {
    return errorf("rule {}: its pattern has no group named value", rule.name);
  }
  return Error();
}

// What one rule saw in one file for one service.
struct Hit {
  std::int64_t line = 0;
  std::string text;
  std::int64_t count = 0;
};

Finding makeFinding(const Rule& rule, const std::string& service,
                    const std::string& path, const Hit& hit) {
  Finding finding;
  finding.rule = std::string(rule.name);
  finding.severity = rule.severity;
  finding.service = service;
  finding.summary = std::string(rule.summary);
  // LineMatches adds the count only when more than one line matched; CountAbove always adds it,
  // e.g. "Redis evicted keys (7 times)".
  if (rule.check == RuleCheck::LineMatches && hit.count > 1) {
    finding.summary += fmt::format(" ({} lines)", hit.count);
  } else if (rule.check == RuleCheck::CountAbove) {
    finding.summary += fmt::format(" ({} times)", hit.count);
  }
  finding.evidencePath = path;
  finding.evidenceLine = hit.line;
  finding.evidenceText = evidenceText(hit.text);
  return finding;
}

// The rules that read one file, run over its lines in one pass: an RE2
// set tells which patterns a line may match, so a line no rule cares about
// costs one scan.
class FileScan {
 public:
  // Each rule takes two slots in the set: its pattern at 2i and its denominator at 2i+1, or the
  // pattern again when it has none, so a set index maps back to its rule. Every rule given here
  // has a pattern.
  FileScan(const std::string& path, std::vector<const CompiledRule*> rules)
      : path_(path),
        rules_(std::move(rules)),
        set_(RE2::Options(), RE2::UNANCHORED) {
    for (const CompiledRule* rule : rules_) {
      addToSet(*rule->pattern);
      addToSet(rule->denominator ? *rule->denominator : *rule->pattern);
    }
    // When the set does not compile, setReady_ stays false and every rule is tried on every line.
    setReady_ = set_.Compile();
    ratios_.resize(rules_.size());
    hits_.resize(rules_.size());
  }

  void line(const TextLine& line) {
    const re2::StringPiece text(line.text.data(), line.text.size());
    std::vector<int> matched;
    // No pattern in the set can match, so the line is dropped after one scan.
    if (setReady_ && !set_.Match(text, &matched)) return;
    // Sorted so inSet can use binary_search.
    std::sort(matched.begin(), matched.end());
    auto inSet = [&](std::size_t index) {
      return !setReady_ || std::binary_search(matched.begin(), matched.end(),
                                              static_cast<int>(index));
    };
    for (std::size_t i = 0; i < rules_.size(); ++i) {
      if (inSet(2 * i)) matchPattern(i, line);
      if (rules_[i]->denominator && inSet(2 * i + 1)) matchDenominator(i, line);
    }
  }

  void finish(std::vector<Finding>& findings) const {
    for (std::size_t i = 0; i < rules_.size(); ++i) {
      const Rule& rule = *rules_[i]->rule;
      // A ratio uses only the last parsed numerator and denominator; e.g. 950 over 1000 with
      // threshold 0.9 gives 0.95, one finding. A missing value or a denominator of 0 gives none.
      if (rule.check == RuleCheck::RatioAbove) {
        const Ratio& ratio = ratios_[i];
        if (ratio.numerator && ratio.denominator && *ratio.denominator > 0 &&
            *ratio.numerator / *ratio.denominator > rule.threshold) {
          findings.push_back(
              makeFinding(rule, defaultService(rule), path_, ratio.hit));
        }
        continue;
      }
      for (const auto& [service, hit] : hits_[i]) {
        // CountAbove needs more lines than the threshold: with a threshold of 5, six matching
        // lines.
        if (rule.check == RuleCheck::CountAbove &&
            static_cast<double>(hit.count) <= rule.threshold) {
          continue;
        }
        findings.push_back(makeFinding(rule, service, path_, hit));
      }
    }
  }

 private:
  struct Ratio {
    std::optional<double> numerator;
    std::optional<double> denominator;
    Hit hit;
  };

  void addToSet(const RE2& pattern) {
    if (set_.Add(pattern.pattern(), nullptr) < 0) setReady_ = false;
  }

  std::string defaultService(const Rule& rule) const {
    std::string service = serviceOfPath(path_);
    return service.empty() ? std::string(rule.service) : service;
  }

  void matchPattern(std::size_t index, const TextLine& line) {
    const CompiledRule& compiled = *rules_[index];
    const Rule& rule = *compiled.rule;
    // One more slot than groups, since slot 0 holds the whole match.
    const int groups = compiled.pattern->NumberOfCapturingGroups();
    std::vector<re2::StringPiece> captures(static_cast<std::size_t>(groups) +
                                           1);
    const re2::StringPiece text(line.text.data(), line.text.size());
    if (!compiled.pattern->Match(text, 0, text.size(), RE2::UNANCHORED,
                                 captures.data(),
                                 static_cast<int>(captures.size()))) {
      return;
    }
    auto group = [&](int i) {
      return std::string_view(captures[static_cast<std::size_t>(i)].data(),
                              captures[static_cast<std::size_t>(i)].size());
    };
    if (rule.check == RuleCheck::RatioAbove) {
      // Each matching line overwrites the numerator and the evidence, so the last one counts.
      ratios_[index].numerator = parseNumber(group(compiled.valueGroup));
      ratios_[index].hit = Hit{line.number, std::string(line.text), 1};
      return;
    }
    if (rule.check == RuleCheck::NumberAbove) {
      const std::optional<double> value =
          parseNumber(group(compiled.valueGroup));
      // A value that does not parse, or is not above the threshold, does not count as a match.
      if (!value || *value <= rule.threshold) return;
    }
    // A service group that matched nothing gives an empty service.
    std::string service = compiled.serviceGroup >= 0
                              ? std::string(group(compiled.serviceGroup))
                              : defaultService(rule);
    auto& perService = hits_[index];
    auto it = perService.find(service);
    if (it == perService.end()) {
      // Once 64 services are recorded, new ones are dropped while those already recorded keep
      // counting.
      if (perService.size() >= kMaxServicesPerRuleAndFile) return;
      it = perService
               .emplace(std::move(service),
                        Hit{line.number, std::string(line.text), 0})
               .first;
    }
    Hit& hit = it->second;
    ++hit.count;
    // CountAbove shows the first line past its threshold: the line that
    // makes the finding.
    if (rule.check == RuleCheck::CountAbove &&
        static_cast<double>(hit.count) == std::floor(rule.threshold) + 1) {
      hit.line = line.number;
      hit.text = std::string(line.text);
    }
  }

  void matchDenominator(std::size_t index, const TextLine& line) {
    const CompiledRule& compiled = *rules_[index];
    std::string value;
    const re2::StringPiece text(line.text.data(), line.text.size());
    // The value is the denominator's first capturing group.
    if (RE2::PartialMatch(text, *compiled.denominator, &value)) {
      ratios_[index].denominator = parseNumber(value);
    }
  }

  const std::string& path_;
  std::vector<const CompiledRule*> rules_;
  RE2::Set set_;
  bool setReady_ = false;
  std::vector<Ratio> ratios_;
  std::vector<std::map<std::string, Hit>> hits_;
};

// Collectors that failed, from the manifest's JSON; a manifest that is not
// JSON, or of an older shape, gives none.
void failedCollectors(const Rule& rule, const std::string& text,
                      std::vector<Finding>& findings) {
  // Without exceptions, text that is not JSON gives a value that is not an object, so the function
  // returns with no findings.
  const nlohmann::json manifest =
      nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!manifest.is_object()) return;
  const auto collectors = manifest.find("collectors");
  if (collectors == manifest.end() || !collectors->is_array()) return;
  // The line of each entry's name in the indented text, for the evidence.
  std::size_t searchFrom = 0;
  for (const nlohmann::json& entry : *collectors) {
    if (!entry.is_object()) continue;
    const std::string name = entry.value("name", std::string());
    const std::string status = entry.value("status", std::string());
    const std::string nameKey =
        "\"name\": " +
        nlohmann::json(name).dump(-1, ' ', false,
                                  nlohmann::json::error_handler_t::replace);
    const std::size_t at = text.find(nameKey, searchFrom);
    std::int64_t line = 0;
    if (at != std::string::npos) {
      searchFrom = at + nameKey.size();
      line =
          1 + std::count(text.begin(),
                         text.begin() + static_cast<std::ptrdiff_t>(at), '\n');
    }
    // The line search runs before this test so searchFrom also moves past collectors that did not
    // fail.
    if (status != "failed") continue;
    Finding finding;
    finding.rule = std::string(rule.name);
    finding.severity = rule.severity;
    finding.service = name;
    finding.summary = fmt::format("{}: {}", rule.summary, name);
    finding.evidencePath = std::string(kManifestPath);
    finding.evidenceLine = line;
    finding.evidenceText =
        evidenceText(entry.value("reason", std::string("failed")));
    findings.push_back(std::move(finding));
  }
}

Expected<std::string> readBounded(Reader& in, std::size_t limit) {
  std::string text;
  char buffer[64 * 1024];
  while (true) {
    Expected<std::size_t> got = in.read(buffer, sizeof buffer);
    if (!got) return got.error();
    if (*got == 0) return text;
    // A file over the limit yields an empty string, not an error; it then parses as no JSON and
    // gives no findings.
    if (text.size() + *got > limit) return std::string();
    text.append(buffer, *got);
  }
}

// Error ranks 0, Warning 1 and Info 2, so errors sort first.
int severityRank(FindingSeverity severity) {
  return static_cast<int>(severity);
}

}  // namespace

// As much of a file's start as is looked at to tell text from binary.
constexpr std::int64_t kTextSniffBytes = 8 << 10;

Expected<std::vector<Finding>> findInBundle(BundleSource& source,
                                            const std::vector<Rule>& rules) {
  std::vector<CompiledRule> compiled(rules.size());
  for (std::size_t i = 0; i < rules.size(); ++i) {
    // The first bad rule fails the whole call before any file is read.
    if (Error err = compile(rules[i], compiled[i])) return err;
  }
  std::vector<Finding> findings;
  Error err = source.forEachFile(
      [&](const std::string& path, Reader& content) -> Error {
        std::vector<const CompiledRule*> lineRules;
        std::vector<const Rule*> manifestRules;
        for (const CompiledRule& rule : compiled) {
          if (!pathMatches(*rule.rule, path)) continue;
          // When a FailedCollectors rule matches a file, that file is read only as the manifest;
          // its line rules are not run.
          if (rule.rule->check == RuleCheck::FailedCollectors) {
            manifestRules.push_back(rule.rule);
          } else if (rule.pattern) {
            lineRules.push_back(&rule);
          }
        }
        if (!manifestRules.empty()) {
          Expected<std::string> text = readBounded(content, kManifestReadLimit);
          if (!text) return wrapf(text.error(), "failed to read {}", path);
          for (const Rule* rule : manifestRules) {
            failedCollectors(*rule, *text, findings);
          }
          return Error();
        }
        if (lineRules.empty()) return Error();
        // The scan keeps a reference to path, which lives until this callback returns.
        FileScan scan(path, std::move(lineRules));
        // A file with a NUL byte near its start is no text (a core file, a
        // sparse or binary file under a .log name): reading it through
        // would cost time in proportion to its size and match nothing.
        std::int64_t startBytes = 0;
        Error readErr = forEachLine(content, [&](const TextLine& line) {
          // Only lines that start within the first 8 KiB are checked for NUL; the +1 counts the
          // line feed, and a cut line counts only its kept bytes.
          if (startBytes < kTextSniffBytes) {
            // Returning false stops the reading without error; lines seen before still give
            // findings through finish below.
            if (line.text.find('\0') != std::string_view::npos) return false;
            startBytes += static_cast<std::int64_t>(line.text.size()) + 1;
          }
          scan.line(line);
          return true;
        });
        if (readErr) return wrapf(readErr, "failed to read {}", path);
        scan.finish(findings);
        return Error();
      });
  if (err) return err;
  // Findings with equal keys keep the order the files and rules produced them in.
  std::stable_sort(
      findings.begin(), findings.end(), [](const Finding& a, const Finding& b) {
        const int rankA = severityRank(a.severity);
        const int rankB = severityRank(b.severity);
        return std::tie(rankA, a.evidencePath, a.evidenceLine, a.rule) <
               std::tie(rankB, b.evidencePath, b.evidenceLine, b.rule);
      });
  return findings;
}

Expected<std::vector<Finding>> findInBundle(BundleSource& source) {
  // The built-in rules table.
  return findInBundle(source, findingRules());
}

}  // namespace korvalen
