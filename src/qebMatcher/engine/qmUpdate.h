#pragma once

#include <cstdint>

#include "qebMatcher/engine/qmMatchViews.h"

// Lets a strongly matched probe join the template: as a new view while there is room, then in place of a stale view
// or of the one that is missed least. QM_OK with the slot in `chosen`, QM_NOTHING_DONE when every view is worth more
// than the probe, or QM_NO_MEMORY; the template changes only with the first.
QM_API uint32_t qmUpdateTemplate(const qmComparison_t* comparison, int32_t staleThreshold, int32_t* chosen,
                                 qmArena_t arena);

namespace qm {

// The most that qmUpdateTemplate takes from the arena.
int32_t updateScratchSize(int32_t capacity);

}  // namespace qm
