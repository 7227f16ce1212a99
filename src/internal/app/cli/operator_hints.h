// What an operator needs beside a command's failure text to act on it.
#pragma once

#include <string>

#include "core/error.h"

namespace korvalen::cli {

// The hints the failure's chain holds, as one text to follow its message,
// empty when there are none:
//   ` (docker said: "Cannot connect to the Docker daemon at ..."; not found
//   on PATH: kubectl)`
// - for each client whose failure kept its last line of standard error
//   (exec/stderr_line_error.h), that line masked as failure reports are
//   (maskLines) and with its control characters escaped, unless the
//   message shows it already;
// - the programs that were looked for on PATH and not found, in the order
//   they were looked for.
std::string operatorHints(const Error& failure);

// The failure with operatorHints after its own text, which stays as it is
// at the start; the failure itself stays in the chain.
Error withOperatorHints(const Error& failure);

}  // namespace korvalen::cli
