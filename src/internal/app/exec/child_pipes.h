// The pipes between the tool and one child, made before it starts.
#pragma once

#include "core/error.h"
#include "exec/child_process.h"
#include "exec/os_pipe.h"

namespace korvalen {

enum class OutputRoute { Discard, Pipe };
enum class ErrorRoute { Discard, Pipe, IntoOutput };

// Ends that are not used stay invalid. After the start the tool must close
// the child's ends (closeChildEnds): a copy kept in the tool would keep the
// pipe open, and its reader would never see the end of the output.
struct ChildPipes {
  PipeEnds input;
  PipeEnds output;
  PipeEnds errorOutput;
  bool errorIntoOutput = false;

  ChildStdio childStdio() const;
  // Closes the child's ends of input, output and error output. A failure is
  // reported, though the descriptors are released anyway.
  Error closeChildEnds();
};

Expected<ChildPipes> makeChildPipes(bool withInput, OutputRoute output,
                                    ErrorRoute errorOutput);

}  // namespace korvalen
