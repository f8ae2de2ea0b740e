// Files, directories and the console. Paths are the phone's; every function here maps them through the port.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <string_view>

#include "pal/os/palOwners.h"
#include "pal/os/palString.h"

inline constexpr uint32_t PAL_MAX_PATH = 260;  // with the terminator

// As fopen, fclose, fread, fwrite, ftell, fflush, fseek, fgets, remove, rename and access.
JOX_API FILE* palFileOpen(const char* path, const char* mode);
JOX_API int palFileClose(FILE* file);
JOX_API uint32_t palFileRead(void* buffer, uint32_t size, uint32_t count, FILE* file);
JOX_API uint32_t palFileWrite(const void* buffer, uint32_t size, uint32_t count, FILE* file);
JOX_API int32_t palFileTell(FILE* file);
JOX_API int palFFlush(FILE* file);
JOX_API int palFileSeek(FILE* file, int32_t offset, int whence);
JOX_API char* palAsciiFileGets(char* buffer, int size, FILE* file);
JOX_API int palFileRemove(const char* path);
JOX_API int palFileRename(const char* oldPath, const char* newPath);
JOX_API int palFileAccess(const char* path, int mode);

// As fprintf and fscanf. A null file is the console, and for palFprintf so is the standard error.
JOX_API int palFprintf(FILE* file, const char* format, ...) PAL_PRINTF(2);
JOX_API int palAsciiFprintf(FILE* file, const char* format, ...) PAL_PRINTF(2);
JOX_API int palFscanf(FILE* file, const char* format, ...);
// As fgets and fgetc, but the standard input is read key by key, without line editing.
JOX_API char* palFileGets(char* buffer, int size, FILE* file);
JOX_API int palFileGetc(FILE* file);
// Reads one key without echo; tells, without waiting, whether a key is there to be read.
JOX_API int palGetch();
JOX_API int palKbhit();

struct palDirHandle_t;
struct palDirEntry_t {
  uint32_t attributes;  // always 0
  char name[PAL_MAX_PATH];
};
using palDirWalkCallback_t = void (*)(void* context, uint32_t count, const char* path);

// Lists a directory. An entry lives until the next read; null ends the list. Closing returns 1.
JOX_API palDirHandle_t* palDirOpen(const char* path);
JOX_API palDirEntry_t* palDirRead(palDirHandle_t* hDir);
JOX_API int palDirClose(palDirHandle_t* hDir);
// Calls back for each file of the tree whose path ends with the pattern, in either case, or for each directory if
// there is no pattern. A pattern that begins with a slash also matches directories. Returns the count, 0 on failure.
JOX_API uint32_t palDirWalk(const char* path, const char* pattern, uint32_t reserved, palDirWalkCallback_t callback,
                            void* context);
// Create one directory, or all along the path. OBJECT_DOESNT_EXIST means that the (last) directory was there already.
JOX_API qebResult_t palDirCreate(const char* path);
JOX_API qebResult_t palDirPathCreate(const char* path);
// Returns the length of the path, 0 on failure.
JOX_API uint32_t palGetCurrentDirectory(char* buffer, uint32_t size);

namespace pal {

using File = Handle<FILE*, palFileClose>;

// A descriptor of an open file or folder, closed with the object.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_{fd} {}
  ~Descriptor();
  Descriptor(Descriptor&& other) noexcept;
  Descriptor& operator=(Descriptor&& other) noexcept;

  explicit operator bool() const { return fd_ >= 0; }
  int get() const { return fd_; }
  [[nodiscard]] int release();

 private:
  int fd_;
};

// Makes the folder unless it is there, open to its group (rwxrwxr-x, less the umask). False if it is still missing.
bool ensureFolder(const char* path);
// Makes the folder unless it is there, its owner's alone, and takes it as OwnFile takes a folder of its own files: a
// symlink at the name is neither followed nor changed. False, with what is there named, if it cannot be used.
bool ensureOwnFolder(const char* path);

// As palFileOpen, but a file that it creates can be read and written only by its owner: for files that hold
// fingerprints. A file that exists keeps its mode.
FILE* openPrivate(const char* path, const char* mode);
// Makes an empty file that only its owner can read and write, unless the path is taken: 0, or -1 with errno (EEXIST
// when it is, by one of the library's own files as isOwnFile takes them, through a symlink too; EINVAL when by
// anything else, which is named). It never opens a file that exists, whose POSIX locks a close would drop for the
// whole process.
int createPrivate(const char* path);
// Lets only the owner read and write a file that exists, such as one that holds fingerprints and was made by others.
bool makePrivate(const char* path);

// True the first time that this thing (by its device and inode) is met for the purpose while the log takes errors, so
// that a fault met again and again is told once in it. Only the last few are remembered.
class Log;
enum class Sighting : uint8_t { kRead, kWrite };
bool isFirstSighting(const Log& log, const struct stat& status, Sighting purpose);

// Why something at the name of one of the library's own files, or at its folder's, is not used: it is not a regular
// file (or not a folder), another user owns it, it has another name too, or others may read or write it and it
// cannot be made private; or its status cannot be read, so that nothing is known of it; or the symlink at its name
// leads through a folder or a symlink that another user may change, who would choose where it lies (kWay, whose status
// is that of the thing on the way).
enum class Refusal : uint8_t { kNone, kNotAFile, kOthers, kLinked, kShared, kUnknown, kWay };
struct Refused {
  Refusal refusal = Refusal::kNone;
  struct stat status {};  // of what was refused
  char path[PATH_MAX] = {};
  int error = 0;        // why the status of what is kUnknown cannot be read
  bool folder = false;  // whether what was refused lies at the name of a folder of the library's
};
// The line that names what was refused, without its end of line.
void describe(const Refused& refused, char* text, size_t size);

// One of the library's own files, opened so that nothing at its name is followed, waited on or written through: a
// symlink, FIFO, device or directory lying there is not one of ours, and counts as unreadable. Neither is a file that
// another user owns, one with another name too (a hard link, through which it would be written and made private
// wherever that name lies), nor one in a folder that another user owns. A file or folder that others may read or write
// is made its owner's alone (0600, 0700), and is not used where it cannot be, as in a folder shared by its sticky bit.
// What is refused is named in the log once, however often it is met. A file that the open creates is the owner's alone.
class OwnFile {
 public:
  // Whether a symlink at the name is followed to the file that it leads to, as for a database that a build placed so.
  enum class Follow : bool { kNo, kLink };

  // `flags` are those of open(2) that say how; the path is the phone's. `ownNames` of the file's other names, if it
  // has others, are known to be the library's own, as isOwnFile takes them.
  OwnFile(const char* path, int flags, Follow follow = Follow::kNo, uint32_t ownNames = 0);
  // The same for a name in a folder that is open already, which is not looked at; the log names it as `shownAs`.
  OwnFile(int folder, const char* name, int flags, const char* shownAs);
  ~OwnFile();
  OwnFile(const OwnFile&) = delete;
  OwnFile& operator=(const OwnFile&) = delete;

  explicit operator bool() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // True if what lies at the name, or the folder, was refused; then nothing is open, and errno is EINVAL for a thing
  // that is no file, EPERM for one that is others', or ENOTDIR.
  bool foreign() const { return refused_.refusal != Refusal::kNone; }
  // Why it was refused, if it was.
  Refusal refusal() const { return refused_.refusal; }
  // Hands the open file to a stream of that mode; null if there is none, or it cannot be had.
  File stream(const char* mode);
  // Hands the open file over, or -1.
  int release();

 private:
  int fd_ = -1;
  Refused refused_;
};

// True if nothing lies at the path, or one of the library's own files as OwnFile takes them (made private if need be),
// in a folder of its own; else what is there is named once. Nothing is opened, so that no lock of the process on the
// file is dropped: for the files that SQLite opens. `ownNames` of the file's other names, if it has others, are known
// to be the library's own, as those of the copies that a cut-short step kept of a database.
bool isOwnFile(const char* path, OwnFile::Follow follow, uint32_t ownNames = 0);
// The path of what a symlink at the path leads to, if one lies there, its text taken from the symlink's folder, in
// `resolved`; else the path.
const char* followLink(const char* path, char (&resolved)[PATH_MAX]);
// The same, where the way to what the symlink leads to is one that no other user may change, as the way to the root
// must be; else null, and what lies on the way is named once.
const char* followOwnLink(const char* path, char (&resolved)[PATH_MAX]);
// True if the folder of the path is the library's own, made private if need be; else it is named once.
bool isOwnFolderOf(const char* path);
// OwnFile's open for a path that is mapped already, which names nothing and returns the open file, or -1 with errno
// and what was refused: for the port, whose own files include the log.
int openOwnFile(const char* nativePath, int flags, Refused& refused);

// A draft of the library's is a file beside the one that it is to become, named by that file's name, this mark and
// mkostemp's six letters and digits: a name that no person gives a file, so that nothing of a user's, such as a
// ".backup" of his own, is ever taken for a draft. Its writer holds a lock on it from the moment it is made until it
// has its file's name, or is gone; one that can be locked is one whose writer died. Only names of this form are made
// into drafts, by draftTemplate, and only they are removed as drafts, here.
inline constexpr char kDraftMark[] = ".jox-draft~";
// The template for mkostemp of a draft of the file at a mapped path; false if it does not fit.
bool draftTemplate(const char* nativePath, char (&draft)[PATH_MAX]);
// Whether a name in a folder is that of a draft of the file named `file` there (of any file, if that is empty).
bool isDraftName(std::string_view entry, std::string_view file);
// Removes the drafts of the file at a mapped path that their writers left: those that no writer holds a lock on any
// more, and that `isAbandoned`, if given, takes for given up. Each is unlinked by its name alone, so a draft that a
// kill left as a second name of the file takes nothing from the file.
void removeAbandonedDraftsOf(const char* nativePath, bool (*isAbandoned)(int fd) = nullptr);
// The same for the drafts of every file in the folder, by the phone's path: for files whose names vary, as datalogs'.
void removeAbandonedDraftsIn(const char* folder);

// The steps of replacing a file by hand, for what AtomicFile cannot do. Each is the system call of that name and
// returns 0, or -1 with errno.
int linkFile(const char* existing, const char* name);
int unlinkFile(const char* path);
// Makes a file's contents durable.
int syncFile(const char* path);
// Makes the names in a file's folder durable: what a rename, link or unlink did to them.
int syncFolderOf(const char* path);
// True if both paths name one file.
bool sameFile(const char* first, const char* second);
// True if a file lies at the path, and not a directory or anything else.
bool isFile(const char* path);

// An exclusive lock on a file of its own, opened as OwnFile does and made for the owner alone if missing, held while
// the object lives. It keeps
// steps apart that must not interleave with another process's, or another thread's. A holder that keeps it longer
// than the wait given, such as a stopped process, leaves the lock untaken, with errno ETIMEDOUT.
class FileLock {
 public:
  FileLock(const char* path, uint32_t waitMs);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// A path as this machine names it: the text for messages. A system call is given a Reached path.
class NativePath {
 public:
  explicit NativePath(const char* path);
  NativePath(const NativePath&) = delete;
  NativePath& operator=(const NativePath&) = delete;

  const char* c_str() const { return path_; }

 private:
  char buffer_[PATH_MAX];
  const char* path_;
};

// A path as a system call must be given it. In the folder that the port keeps the phone's files in, every folder on
// the way to the last name is one that the port opened from the folder before it, with no symlink followed, and holds
// for the run; the call is given the last name in the folder that holds it (through /proc/self/fd, where that is the
// kernel's, or with folder() and name() to a call that takes a folder). What a rename or a symlink does to the way
// after the port walked it changes nothing that is reached, and where a name on the way is missing or no folder, the
// call reaches nothing at all. Elsewhere it is the path itself, as on a phone, whose data folder is fixed. Every call
// of this header that takes a path reaches it so, and so does SQLite's file system; valid while it lives.
class Reached {
 public:
  // The phone's path, or one mapped already.
  explicit Reached(const char* path);
  Reached(const Reached&) = delete;
  Reached& operator=(const Reached&) = delete;

  // Empty, so that every call given it fails, where nothing is reached, or where /proc is not the kernel's.
  const char* c_str() const { return reached_; }
  // False where nothing is reached; error() says why (ENOENT, ENOTDIR, ENAMETOOLONG, or EACCES in a refused root).
  explicit operator bool() const { return error_ == 0; }
  int error() const { return error_; }
  // The folder that holds the last name (AT_FDCWD elsewhere), and that name (the path itself elsewhere), for the calls
  // of the *at family; -1 where nothing is reached.
  int folder() const { return at_; }
  const char* name() const { return name_; }
  // The path as this machine names it, for messages.
  const char* shown() const { return path_.c_str(); }

 private:
  NativePath path_;
  Descriptor owned_;  // the folder, where the port could not hold it
  int at_ = -1;
  int error_ = 0;
  // Made for every path that a call is given, so each is only ever written as far as its terminator.
  char name_[PATH_MAX];
  char reached_[PATH_MAX];
};

// The status of what lies at the path, as fstatat gives it with these flags (AT_SYMLINK_NOFOLLOW for that of a symlink
// itself): the last name, in the folder that holds it. -1 with errno where nothing is reached.
int statusOf(const char* path, struct stat& status, int flags = 0);
// A listing of the folder at the path, as opendir gives it, opened from the folder that holds it; null with errno.
DIR* openListing(const char* path);

// True if the phone's /data can be reached at all; false, with errno, where the port refuses the folder that stands
// for it, as a root on a workstation that is another user's, and names why. Then no file of the phone's can be.
bool isDataReachable();

// True if /proc is the kernel's, and its fd folder this process's descriptors; else it is named in the log, once.
// Nothing of the phone's is named through a /proc that another could have mounted.
bool isKernelsProc();

// Replaces a file so that a crash or a full disk leaves either the old contents or the new. Only the file's owner may
// read it. Of two writers at a time, in one process or two, the one that commits last wins, and the file is whole.
// The new contents are a draft beside the file until the commit; a draft that a kill left behind is removed later.
class AtomicFile {
 public:
  explicit AtomicFile(const char* path);
  ~AtomicFile();

  // Null if the file could not be started.
  FILE* stream() const { return stream_.get(); }
  // FILE_WRITE_FAILED if any write to the stream has failed, or the contents cannot be made durable.
  [[nodiscard]] qebResult_t commit();

  // Removes the drafts of the file that no writer holds any more: those of a writer that was killed. Each object does
  // it first; a reader may do it too, as at a start.
  static void removeAbandonedDrafts(const char* path);

 private:
  Reached path_;
  char temporary_[PATH_MAX] = {};
  File stream_;
};

}  // namespace pal
