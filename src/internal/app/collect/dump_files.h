// One dump: a command's output written into the bundle, or, when the
// command failed, a failure report in its place.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "env/environment_backend.h"

namespace korvalen {

// Replaces secrets in a dump's text before it is written; never fails.
using DumpMask = std::function<std::string(std::string_view)>;

struct ExecDumpSpec {
  std::string filename;  // inside the dump directory, e.g. "queues.txt"
  Command command;       // run in a container, no shell
  DumpMask mask;         // empty: written unchanged
};

// Masks the text, makes sure it ends with a newline and writes it (0644).
// Fails with "failed to write <path>: ...".
Error writeDumpFile(const std::string& path, std::string_view text,
                    const DumpMask& mask);

// "x/status.txt" -> "x/status.err.txt"; "x/dump" -> "x/dump.err.txt".
std::string dumpFailurePath(const std::string& dumpPath);

// "command: ...\nerror: ...\n" and the stderr and stdout sections of the
// ones that are not empty. A failed command's words can be anything it
// printed (an error page, a traceback, its configuration), so every
// section goes through the line mask and the value rules (maskLines),
// whatever the dump's format and whether or not it has a mask; the command
// line word by word (maskCommandLine). A dump's own mask comes first, on
// each section on its own: a mask that understands the dump's format (a
// JSON document, Redis's key and value lines) sees one section, never the
// report's own lines around it.
//
// The standard output is taken by value: a caller that moves it in lets
// the report hold an output of up to the output limit once, not twice.
std::string renderDumpFailure(const Command& command, const Error& error,
                              std::string stdoutText,
                              std::string_view stderrText,
                              const DumpMask& mask = nullptr);

// Writes the report beside the dump, each part masked as above, without
// assembling it in memory.
Error writeDumpFailure(const std::string& dumpPath, const Command& command,
                       const Error& error, std::string stdoutText,
                       std::string_view stderrText, const DumpMask& mask);

}  // namespace korvalen
