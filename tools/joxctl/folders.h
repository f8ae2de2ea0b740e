// The phone's folders, which are their owner's alone.
#pragma once

#include <filesystem>

namespace joxctl {

// Walks to the root as the host port does for a client of the library (which see), and makes the folders below it,
// where they are missing, each its owner's alone (0700) whatever the umask. A relative root is taken from the current
// folder, which is judged with each folder above it. Below the root no symlink is followed, as the library follows
// none there: each folder is the caller's, and one that others may enter is made his alone. Throws a Failure that
// names what is refused; nothing is followed or changed past it.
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

// What the file that a user names for joxctl to write is to the phone whose root is held open at `root`, said ("lies in
// the phone's data folder, ..."); empty if it is none of the phone's. Everything in the phone's data folder is the
// library's, and in the root itself the files of the log, the simulator and the runs are: a capture over one of them
// would break the phone. The file is judged by the folder that it lies in, however the path reaches it (through a
// symlink, or `..`); a folder that cannot be looked at is left to the open that follows, which then fails and says why.
std::string phonesFileAt(int root, const std::filesystem::path& path);

}  // namespace joxctl
