// Checking that every snapshot can be restored.
#pragma once

#include "snapshot/repository_state.h"

namespace korvalen::snapshot {

// Reads every snapshot, and every chunk any of them references once:
// each pack is read whole and every chunk in it that a snapshot needs is
// decompressed and hashed again. A chunk that is not indexed, whose pack
// is gone, or whose bytes do not match its digest is a problem of every
// snapshot that references it; an unreadable snapshot object is a
// problem of its own. Data no snapshot references (what an interrupted
// backup left) is not looked at.
Expected<CheckReport> checkRepository(const Context& ctx,
                                      RepositoryState& repository);

}  // namespace korvalen::snapshot
