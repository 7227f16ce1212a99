// The evidence line of a finding, made safe to store and show.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvalen {

// Evidence longer than this is cut (with "...") after masking, so a huge
// log line costs a finding a bounded amount of text.
inline constexpr std::size_t kEvidenceTextLimit = 300;

// The line masked by the mask library's value rules (sensitive keys, URL
// credentials, private keys), cut to kEvidenceTextLimit bytes on a
// character boundary and with its control characters escaped, so that it
// can go to a terminal, a JSON line or a report as it is.
std::string evidenceText(std::string_view line);

}  // namespace korvalen
