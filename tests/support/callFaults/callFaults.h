// System calls on files that fail as a flaky flash or a process short of descriptors fails them: the n-th open, read,
// write, fsync or rename of a file under a path ends with an error, once. The shim is defined in the test program, so
// it stands in for the C library in every library that the program loads, SQLite included.
#pragma once

#include <array>
#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>

namespace test {

enum class Call : uint8_t { kOpen, kRead, kWrite, kSync, kRename };

struct CallKind {
  Call call;
  std::string_view name;
  int error;  // what the failing call sets errno to
};

// Reads and writes at an offset count with their plain forms; fdatasync with fsync, link and renameat2 with rename.
inline constexpr std::array<CallKind, 5> kCallKinds{{
    {Call::kOpen, "open", EMFILE},
    {Call::kRead, "read", EIO},
    {Call::kWrite, "write", EIO},
    {Call::kSync, "fsync", EIO},
    {Call::kRename, "rename", EIO},
}};

// How the armed call goes wrong: it fails with its kind's error, a signal interrupts it (EINTR) before it does
// anything, or it does only part of its work, as a read or a write may (the others then go right).
enum class Way : uint8_t { kFail, kInterrupt, kShorten };

// A fault of a sweep over files: an allocation that fails (the library's own, or one that OpenSSL or SQLite makes for
// it), or a call of one kind that goes wrong in one way.
struct FileFault {
  std::string_view name;
  const CallKind* call;  // none for an allocation
  Way way = Way::kFail;
};

// Every such fault: an allocation, each kind of call failed and interrupted, and a read and a write cut short.
inline constexpr std::array<FileFault, 13> kFileFaults{{
    {"allocation", nullptr},
    {"open", &kCallKinds[0]},
    {"read", &kCallKinds[1]},
    {"write", &kCallKinds[2]},
    {"fsync", &kCallKinds[3]},
    {"rename", &kCallKinds[4]},
    {"open-interrupted", &kCallKinds[0], Way::kInterrupt},
    {"read-interrupted", &kCallKinds[1], Way::kInterrupt},
    {"write-interrupted", &kCallKinds[2], Way::kInterrupt},
    {"fsync-interrupted", &kCallKinds[3], Way::kInterrupt},
    {"rename-interrupted", &kCallKinds[4], Way::kInterrupt},
    {"read-shortened", &kCallKinds[1], Way::kShorten},
    {"write-shortened", &kCallKinds[2], Way::kShorten},
}};

// Counts the calls of each kind on files whose path starts with `under` while it lives, and fails the n-th of one kind
// from the arming on, counted from 1. One at a time.
class FileCalls {
 public:
  explicit FileCalls(std::string under);
  ~FileCalls();
  FileCalls(const FileCalls&) = delete;
  FileCalls& operator=(const FileCalls&) = delete;

  void fail(const CallKind& kind, uint32_t n, Way way = Way::kFail);
  void disarm();
  // Every read of the file at this path (as the kernel names it) fails with EIO from now on, as a sector that has gone
  // bad fails it at every try, and is not counted.
  void neverRead(const std::string& path);
  uint32_t count(Call call) const;
  // Whether the armed call came, and failed.
  bool struck() const;
};

// Called before every write, flush, rename and deletion of any file, for a sweep that kills the process at one.
void onFileChange(void (*observer)());

}  // namespace test
