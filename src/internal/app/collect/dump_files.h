// One dump: a command's output written into the bundle, or, when the
// command failed, a failure report in its place.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/error.h"
#include "env/environment_backend.h"

namespace korvalen {

// Replaces secrets in a dump's text before it is written; never fails.
using DumpMask = std::function<std::string(const std::string&)>;

struct ExecDumpSpec {
  std::string filename;  // inside the dump directory, e.g. "queues.txt"
  Command command;       // run in a container, no shell
  DumpMask mask;         // empty: written unchanged
};

// Masks the text, makes sure it ends with a newline and writes it (0644).
// Fails with "failed to write <path>: ...".
Error writeDumpFile(const std::string& path, const std::string& text,
                    const DumpMask& mask);

// "x/status.txt" -> "x/status.err.txt"; "x/dump" -> "x/dump.err.txt".
std::string dumpFailurePath(const std::string& dumpPath);

// "command: ...\nerror: ...\n" and the stderr and stdout sections of the
// ones that are not empty. With a mask, the command line, the error, the
// standard error and the standard output are each masked on their own: a
// mask that understands the dump's format (a JSON document, Redis's key and
// value lines) sees only the output in that format, never the report's own
// lines around it. The parts other than the output then also go through the
// line mask, whatever the dump's format.
std::string renderDumpFailure(const Command& command, const Error& error,
                              const std::string& stdoutText,
                              const std::string& stderrText,
                              const DumpMask& mask = nullptr);

// Writes the report beside the dump, each part masked as above.
Error writeDumpFailure(const std::string& dumpPath, const Command& command,
                       const Error& error, const std::string& stdoutText,
                       const std::string& stderrText, const DumpMask& mask);

}  // namespace korvalen
