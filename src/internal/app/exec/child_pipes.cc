/*
 * Makes the pipes one child needs: input, output and error output, each only when asked. It also
 * maps the child's ends onto ChildStdio, so an unused stream stays kNullDevice and goes to
 * /dev/null. Merged error output shares the output descriptor.
 */
#include "exec/child_pipes.h"

namespace korvalen {

ChildStdio ChildPipes::childStdio() const {
  ChildStdio stdio;
  if (input.readEnd.valid()) stdio.input = input.readEnd.get();
  if (output.writeEnd.valid()) stdio.output = output.writeEnd.get();
  if (errorIntoOutput) {
    // This copies whatever output got. With OutputRoute::Discard that is kNullDevice, so error
    // output goes to /dev/null too.
    stdio.errorOutput = stdio.output;
  } else if (errorOutput.writeEnd.valid()) {
    stdio.errorOutput = errorOutput.writeEnd.get();
  }
  return stdio;
}

Error ChildPipes::closeChildEnds() {
  // Every element of the list is evaluated, so all three closes are attempted even when one fails.
  // joinErrors combines the results.
  return joinErrors({input.readEnd.close(), output.writeEnd.close(),
                     errorOutput.writeEnd.close()});
}

Expected<ChildPipes> makeChildPipes(bool withInput, OutputRoute output,
                                    ErrorRoute errorOutput) {
  ChildPipes pipes;
  if (withInput) {
    Expected<PipeEnds> ends = makePipe();
    if (!ends) return ends.error();
    pipes.input = std::move(*ends);
  }
  if (output == OutputRoute::Pipe) {
    Expected<PipeEnds> ends = makePipe();
    if (!ends) return ends.error();
    pipes.output = std::move(*ends);
  }
  if (errorOutput == ErrorRoute::Pipe) {
    Expected<PipeEnds> ends = makePipe();
    if (!ends) return ends.error();
    pipes.errorOutput = std::move(*ends);
  }
  // IntoOutput makes no pipe of its own; only this flag records it.
  pipes.errorIntoOutput = errorOutput == ErrorRoute::IntoOutput;
  return pipes;
}

}  // namespace korvalen
