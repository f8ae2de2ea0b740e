// The phone's folders, which are their owner's alone.
#pragma once

#include <filesystem>

namespace joxctl {

// Makes the root and the folders below it, where they are missing, and makes each its owner's alone (0700) whatever
// the umask. The way to the root is one that no other user can change: each folder on it is the caller's or root's and
// not one that anyone may write but by its sticky bit, and each symlink on it, or at the root's own name, is the
// caller's or root's. A root that another user owns, or that others share by its sticky bit (as /tmp), is not used
// either. Throws a Failure that names what is refused; nothing is followed or changed past it.
void makePrivateFolders(const std::filesystem::path& root, const std::filesystem::path& below);

// The same for a folder in a root that makePrivateFolders has made, such as one that the library made there, where it
// exists.
void keepFolderPrivate(const std::filesystem::path& folder);

}  // namespace joxctl
