// Looking at the processes a test left behind.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "core/duration.h"
#include "core/io.h"

namespace korvalen::testing {

// True when this process has no child at all, running or zombie. Reaps a
// zombie it finds, so call it once per check.
bool hasNoChildren();

// Processes in group `pgid` that are still running (zombies do not count:
// an orphaned one waits for a reaper that is not ours).
std::vector<pid_t> liveProcessesInGroup(pid_t pgid);

// Waits up to `timeout` for the group to have no live process.
bool groupEndsWithin(pid_t pgid, Duration timeout);

// The state letter of /proc/<pid>/stat ('R', 'S', 'Z', ...), if it exists.
std::optional<char> processState(pid_t pid);

// The first whitespace-separated word of text as a pid.
pid_t leadingPid(const std::string& text);

// Reads reader to its end; a read error fails the test.
std::string readAll(Reader& reader);

}  // namespace korvalen::testing
