// The phone's folders, which are their owner's alone.
#pragma once

#include <filesystem>

namespace joxctl {

// Makes the root and the folders below it, where they are missing, and makes each its owner's alone (0700) whatever
// the umask. The way to the root is one that no other user can change, from the top: a relative root is taken from the
// current folder, which is judged with each folder above it. Each folder on the way is the caller's or root's, and not
// one that anybody may write, nor one whose group may, but by its sticky bit; a group counts as the caller's alone
// where the system's group and user databases list nobody else in it, and a group that they do not know may hold
// anyone. Each symlink on the way, or at the root's own name, is the caller's or root's. A root that another user
// owns, or that others share by its sticky bit (as /tmp), is not used either. Throws a Failure that names what is
// refused; nothing is followed or changed past it.
//
// Returns the root, open, where the walk ended: what is reached from it is in the folder that was judged, whatever a
// rename does to the way there afterwards.
int openPrivateRoot(const std::filesystem::path& root, const std::filesystem::path& below);
// The same, for folders that need not be held.
void makePrivateFolders(const std::filesystem::path& root, const std::filesystem::path& below);

// The same for a folder below a root that openPrivateRoot opened, such as one that the library made there, where it
// exists. It is reached from the root held open at `root`, shown as `shown`: a rename of the way there since the root
// was opened leads nowhere else.
void keepFolderPrivate(int root, const std::filesystem::path& shown, const std::filesystem::path& below);

}  // namespace joxctl
