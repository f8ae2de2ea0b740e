// The way to the phone's root on a workstation, judged before the root is used, and the folders below it. The host port
// walks it for every client of the library, and joxctl before it loads the library; both take their words for what
// stops a walk from here. Nothing here allocates, nor uses the library, in whose process it runs too.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>

namespace host {

// What stopped a walk. Each names the path `at` where it stopped, and the root the walk was for.
enum class Stop : uint8_t {
  kNone,
  kOthersFolder,       // the root, or a folder below it, is another user's (uid `id`)
  kShared,             // the same, shared with other users by its sticky bit
  kOpenFolder,         // the same, a folder which others may change (the members of group `id` if `byGroup`)
  kCannotMakePrivate,  // a folder below the root that is open to others, and cannot be made its owner's alone
  kOthersWay,          // a folder on the way is another user's (uid `id`)
  kOpenWay,            // a folder on the way which others may change, as kOpenFolder
  kOthersLink,         // a symlink on the way is another user's (uid `id`)
  kLinkBelow,          // a symlink below the root, which is never followed
  kNotAFolder,         // neither a folder nor a symlink
  kTooManyLinks,       // more symlinks than the kernel follows in one path
  kRootTooLong,        // the root's path is longer than a walk takes
  kNameTooLong,        // one of its names is longer than a folder's may be
  kLinkTooLong,        // a symlink's text and what follows it are longer than a walk takes
  kCannot,             // `call` failed with `error`; `id` is the owner of what lies there if `othersThing`
};

struct Walked {
  Stop stop = Stop::kNone;
  const char* root = "";  // as the walk was given it
  char at[PATH_MAX] = {};
  uint32_t id = 0;
  bool byGroup = false;
  bool othersThing = false;
  const char* call = "";  // "open", "create", "look at" or "read"
  int error = 0;
};

// SQLite opens no file whose path is longer, and the journal of the draft in which a recovery rebuilds a damaged
// enrollment database is the deepest of the library's files below the root: a root longer than kLongestRoot would be
// made, and every start, or the first recovery, would fail on a database that cannot be opened.
inline constexpr size_t kLongestDatabasePath = 512;
inline constexpr char kDeepestFile[] = "data/quillmar/template.db.recovering-journal";
// Less the slash before the file.
inline constexpr size_t kLongestRoot = kLongestDatabasePath - (sizeof kDeepestFile - 1) - 1;

// Walks from the top to the folder at `root`, a path from the top, one name at a time and without following a symlink
// but as a step of the walk, and makes the folders that are missing, its owner's alone. A folder on the way must be
// one that no other user can change: the caller's or the system's, and writable by none but its owner unless its
// sticky bit keeps each name to its owner; a group counts as the caller's alone where the system's group and user
// databases list nobody else in it. A symlink on the way must be the caller's or the system's. The root must be the
// caller's and changeable by none but him; one that others may enter is used as it is, and its mode is never changed.
// Returns the root, open, or -1 with what stopped the walk in `walked`.
int walkToRoot(const char* root, Walked& walked);

// Walks the way to the folder at `folder` as walkToRoot walks the way to the root, but makes nothing, and judges the
// folder at its end as one on the way too, taking a folder that its group may write for one that others may change, as
// the library does on the way to what a symlink at the database's name leads to. Returns the folder, open as a place
// only, or -1 with what stopped the walk in `walked` (kCannot where a name is missing or no folder).
int walkWay(const char* folder, Walked& walked);

// Whether the folders below the root that are there already are made their owner's alone, or left to the opener of
// each file, which judges them then; a folder that the walk makes is its owner's alone in either case.
enum class Below : bool { kMadeOnly, kOwnerOnly };

// Walks from the root's folder to the folder at `below`, a path in it, opening each name from the one before with no
// symlink followed, and makes the folders that are missing. Each must be the caller's, and not shared by its sticky
// bit. Returns the last, open, or -1 with what stopped the walk in `walked`; `shownRoot` is the root's path, for it.
int walkBelowRoot(int root, const char* shownRoot, const char* below, Below privacy, Walked& walked);

// How a description gives the paths: as they are, for a caller that escapes the whole line, or escaped.
enum class Paths : bool { kAsTheyAre, kEscaped };

// Says what stopped the walk: "ROOT is reached through PATH, another user's (uid N): it is not used", the root's path
// after `subject` ("the root ", or nothing). Returns the text.
const char* describe(const Walked& walked, const char* subject, Paths paths, char* text, size_t size);

// Writes the path with every byte outside printable ASCII as \xNN, so that no control, line break or change of
// direction in a name reaches a terminal, and a backslash as two. Returns the text.
const char* escapedPath(const char* path, char* text, size_t size);

}  // namespace host
