// Outside text made safe for the bundle's report page.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace korvalen {

// `text` cut to at most `limit` bytes on a character boundary; a cut text
// ends with "…" after them.
std::string cutText(std::string_view text, std::size_t limit);

// `text` as HTML character data or attribute value: invalid UTF-8 repaired,
// control characters written out as escapes (\n, \u001b, ...) so a log line
// cannot break the page's layout, and &, <, >, " and ' as entities. It is
// first cut to `limit` bytes.
std::string htmlText(std::string_view text, std::size_t limit);

// The href of a bundle file from its path relative to the bundle
// directory, the report's own directory: each component percent-encoded
// but for unreserved characters. None for a path that could lead anywhere
// else (empty, absolute, "." or ".." components, a backslash, a control
// character), so the page links only into the bundle, or longer than 1 KiB.
std::optional<std::string> bundleHref(std::string_view relativePath);

}  // namespace korvalen
