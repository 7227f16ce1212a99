// Operating-system pipes between the tool and its children.
#pragma once

#include "core/error.h"
#include "core/unique_fd.h"

namespace korvalen {

struct PipeEnds {
  UniqueFd readEnd;
  UniqueFd writeEnd;
};

// Both ends are close-on-exec, so that a child started concurrently by
// another thread never inherits them and holds a stream open by accident.
// Both ends block; the tool's end is switched with setNonBlocking, never
// the child's, whose programs expect blocking standard streams.
Expected<PipeEnds> makePipe();

Error setNonBlocking(int fd);

// Asks for a pipe buffer of `bytes`, which cuts the number of wake-ups for
// large outputs. Best effort: a refusal (over the per-user limit) keeps the
// default size and is not an error.
void growPipeBuffer(int fd, int bytes);

}  // namespace korvalen
