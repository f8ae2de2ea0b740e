#pragma once

#include "qebMatcher/engine/qmFeatureSet.h"
#include "qebMatcher/engine/qmTile.h"

namespace qm {

// Appends the tile's blobs, at sub-pixel positions in the padded tile, to a list with room for kMaxCandidates.
// False when the arena is too small.
bool qmDetectTile(const Image& image, const Tile& tile, qmFeatureList_t& list, qmArena_t arena);

}  // namespace qm
