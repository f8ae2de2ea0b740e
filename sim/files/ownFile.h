// The files of the simulator and of joxctl, opened as the library opens its own: nothing at the name is followed or
// waited on, only a regular file is used, and what is read has a bound.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sim {

// The phone's root, held open by whoever walked to it or opened it: a path in it is reached from that descriptor,
// whatever a rename does to the way there afterwards. Until one is named, and for a path elsewhere, a path is taken as
// it is.
void reachRootThrough(const std::string& root, int folder);
// The path to give a system call for `path`: through the root's descriptor (/proc/self/fd/N/...) where it lies in the
// root, else the path itself.
std::string reached(const std::string& path);
// Whether reached() can name the files of the root held: not where /proc is not the kernel's, or does not show this
// process's descriptors, as under a file system mounted over it, whose names could lead anywhere.
bool reachesTheRoot();
// The line that says why a path of the root that reached() cannot name is not used: "PATH is reached through
// /proc/self/fd, and /proc is not the kernel's ...".
std::string unreachedRefusal(const std::string& path);

class OwnFile {
 public:
  // Whether the file must be its owner's alone, as a file of the phone's must: one that another user owns, or that has
  // another name too, which he may have given it, is refused as the library refuses such a file of its own; one that
  // others may read or write is made private. One that a client names, such as its scene, is taken as it is.
  enum class Privacy : bool { kAsItIs, kOwnerOnly };

  // Whether a symlink at the name is followed, as for an image that a user names: the phone's files are never.
  enum class Follow : bool { kNo, kLink };

  // `flags` are those of open(2) that say how. A file that the open creates is the owner's alone.
  OwnFile(const char* path, int flags, Privacy privacy = Privacy::kAsItIs, Follow follow = Follow::kNo);
  ~OwnFile();
  OwnFile(const OwnFile&) = delete;
  OwnFile& operator=(const OwnFile&) = delete;

  int fd() const { return fd_; }
  // What lies at the name if it is refused, such as "a FIFO" or "another user's", and is then not open; else null.
  const char* foreign() const { return foreign_; }
  // The line that says so: "PATH is a FIFO, not a file", "PATH is another user's (uid N)", secondNameRefusal's or
  // unreachedRefusal's.
  std::string refusal() const;
  // Hands the open file over, or -1.
  int release();

  // Writes all the bytes, at the file's offset. False if it is not open, or a write fails.
  bool write(std::string_view bytes) const;
  // The whole file, if it holds at most `bound` bytes; none if it is not open, a read fails, or it is larger.
  std::optional<std::string> read(size_t bound) const;

 private:
  std::string path_;
  int fd_;
  const char* foreign_ = nullptr;
  uint32_t owner_ = 0;  // of what was refused
  uint32_t links_ = 0;
};

// Why a file of the phone's with other names is not used, and what to do, in the library's words for it: "PATH has
// another name too (N links), ...", with what makes such a name and the way out.
std::string secondNameRefusal(const std::string& path, uint64_t links);
// The same for the regular file at the path, looked at and not opened, if it has other names; else none.
std::optional<std::string> secondNameAt(const std::string& path);
// The same for a file whose status the caller has.
std::optional<std::string> secondNameOf(const std::string& path, const struct stat& status);

// The bound of a text file of the simulator's or of joxctl's, such as sim.conf or a scene.
inline constexpr size_t kTextFileBound = 64 * 1024;

// The whole of a text file such as sim.conf; none where there is no file. Throws for something other than a regular
// file at the name, or a file larger than any such text, which are never read.
std::optional<std::string> readTextFile(const std::string& path, OwnFile::Privacy privacy = OwnFile::Privacy::kAsItIs);

}  // namespace sim
