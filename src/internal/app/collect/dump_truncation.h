// Dumps whose command printed more than the runner keeps (see
// CommandRunner::outputLimit): what was kept is written with a closing
// mark, and the dump counts as partial.
#pragma once

#include <string>

#include "collect/partial_failures.h"
#include "exec/command_runner.h"

namespace korvalen {

// "output truncated at 64.0 MB, 1.5 GB more dropped".
std::string truncationNote(const OutputTruncation& truncation);

// Appends a line "[korvalen-collect: <note>]" to a text that was cut, so
// that the file shows where it ends early; an uncut text stays as it is.
void markTruncation(std::string& text, const OutputTruncation& truncation);

// Marks both texts of a dump's result where they were cut. A cut standard
// output (the dump file itself) is also logged and recorded as a failure
// "<label>: <note>" of the collector.
void markTruncatedDump(std::string& stdoutText,
                       const OutputTruncation& stdoutTruncation,
                       std::string& stderrText,
                       const OutputTruncation& stderrTruncation,
                       const std::string& label, PartialFailures& partial);
void markTruncatedDump(SeparateOutput& result, const std::string& label,
                       PartialFailures& partial);

}  // namespace korvalen
