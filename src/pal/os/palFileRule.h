// What lies at the name of a file of the phone's, in the words that refuse it, and the rule of a second name. The
// library's files, the simulator's and joxctl's keep them alike, so this header holds nothing else: the simulator,
// which shares no other code of the library's but the driver's requests, includes it to refuse and name such a file
// as the library does.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdio>

namespace pal {

// What lies at a name, as a refusal names it: "a file", "a directory", "a symlink", "a FIFO", "a socket" or "a device".
constexpr const char* kindOfFile(mode_t mode) {
  if (S_ISREG(mode)) return "a file";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISLNK(mode)) return "a symlink";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  return "a device";
}

// Whether a file with `links` names has others than the `known` ones. A file of the phone's has the names that its
// writer knows of and no other: whatever is written or made private through one name reaches the file at each other,
// wherever that lies.
constexpr bool hasOtherNames(nlink_t links, nlink_t known = 1) { return links > known; }

// Writes why a file with other names is not used, what most often gives it one and the way out. The file says nothing
// wrong of itself, and is left as it is. Returns what snprintf returns.
inline int describeSecondName(char* text, size_t size, const char* path, unsigned links) {
  return std::snprintf(text, size,
                       "%s has another name too (%u links), as a hard link or a backup made with links (cp -al, rsync "
                       "--link-dest) gives it: it is not used, and is left as it is; remove its other name, or give it "
                       "a copy of its own (cp -p NAME NAME.copy && mv NAME.copy NAME)",
                       path, links);
}

}  // namespace pal
