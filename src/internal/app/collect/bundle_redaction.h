// Redaction of every text file of a bundle tree before it is packed.
//
// Logs, listings and dumps come from the deployment; any of them may carry
// a password in a connection string, a bearer token in a logged request
// or a private key pasted into a setting. One pass over the finished tree
// puts every regular file through the text redactor (mask/text_redaction.h),
// whoever wrote it, so no collector can forget to. Dumps masked by their
// own format's mask pass unchanged: a value that reads ******** is left
// alone.
#pragma once

#include <string>

#include "core/context.h"
#include "core/error.h"

namespace korvalen {

inline constexpr const char* kRedactionReportName = "redaction_report.json";

// Redacts every regular file below `bundleDir` in place and writes
// redaction_report.json there: for each file where values were masked,
// the number per rule (never the values), the files left alone as binary
// and the files removed because they could not be redacted.
//
// - Links, FIFOs and devices are neither followed nor opened; only
//   regular files are read, each opened without following a link.
// - A file is binary, and left as it is, when its first 8 KiB hold a NUL
//   byte or it starts with the signature of a compressed format (gzip,
//   bzip2, xz, zstd, zip).
// - A file with something to mask is rewritten into a new owner-only file
//   beside it, which takes the old one's owner, permission bits and times
//   and then replaces it by rename; a file with nothing to mask is not
//   touched.
// - A file that cannot be read or rewritten is removed rather than packed
//   unredacted, with a warning, and listed in the report.
//
// Fails, so that nothing is packed, when the tree cannot be walked, a file
// that could not be redacted cannot be removed either, or the report
// cannot be written; returns the context's error when it is cancelled.
Error redactBundleTree(const Context& ctx, const std::string& bundleDir);

}  // namespace korvalen
