// The way to the host port's root, judged before the root is used. Nothing here allocates through the library.
#pragma once

#include <cstddef>

namespace host {

// Walks from the top to the folder at `root`, a path from the top, one name at a time and without following a symlink
// but as a step of the walk, and makes the folders that are missing, its owner's alone. A folder on the way must be
// one that no other user can change: the caller's or the system's, and writable by none but its owner unless its
// sticky bit keeps each name to its owner; a symlink on the way must be the caller's or the system's. The root must
// be the caller's and changeable by none but him; one that others may enter is used as it is, and its mode is never
// changed. Returns the root, open, or -1 with the reason in `why`, the path shown escaped.
int walkToRoot(const char* root, char* why, size_t size);

// Writes the path with every byte outside printable ASCII as \xNN, so that no control, line break or change of
// direction in a name reaches a terminal, and a backslash as two. Returns the text.
const char* escapedPath(const char* path, char* text, size_t size);

}  // namespace host
