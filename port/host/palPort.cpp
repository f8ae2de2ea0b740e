// The port on a Linux host, but for the device node. The allocator's reports come through here, also while the
// library loads and the process exits, so nothing here uses operator new or needs a constructor.
#include "pal/palPort.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <span>
#include <string_view>

#include "pal/os/palFile.h"
#include "pal/os/palStaticMutex.h"
#include "port/host/hostPort.h"
#include "port/host/way/rootWalk.h"

namespace {

constinit pal::StaticMutex gMutex;
char gRoot[PATH_MAX / 2];
int gRootFolder = -1;  // the root, open: every file in it is reached from this
int gLogFile = -1;

std::atomic<uint32_t> gClockSpeed;  // 0 until it is set or read from the environment
thread_local uint64_t tSkippedMicroseconds;

struct RootPath {
  explicit RootPath(const char* folder, const char* name = "") {
    const char* root = host::root();
    if (root[0] == '\0' ||
        std::snprintf(text, sizeof text, "%s/%s%s", root, folder, name) >= static_cast<int>(sizeof text)) {
      text[0] = '\0';  // nothing is reached where there is no root
    }
  }
  char text[PATH_MAX];
};

// Folders of the root's, made from the root's descriptor where they are missing; a symlink there is not followed. What
// is there already is judged by the opener of each file in it, which names what it refuses.
void createFolderIn(const char* folder) {
  if (gRootFolder < 0) return;
  host::Walked walked;
  const int made = host::walkBelowRoot(gRootFolder, gRoot, folder, host::Below::kMadeOnly, walked);
  if (made >= 0) close(made);
}

// Folders below the root that the library's paths pass through, each opened once from the one before it, without
// following a symlink, and held for the run: what a rename or a symlink does to the way after that changes nothing
// that is reached, and a path costs one status call on its way, which tells whether its folder has been removed
// meanwhile. A removed folder is walked to anew, as where someone made it again; its descriptor stays open until the
// root is let go of, since a call on another thread may still be given its number.
constexpr size_t kHeldFolders = 64;
constexpr size_t kHeldPathSize = 256;  // of the way from the root, with its terminator; deeper ones are not held
struct HeldFolder {
  char path[kHeldPathSize];
  int fd;
};
HeldFolder gHeld[kHeldFolders];
size_t gHeldCount;
int gRemoved[kHeldFolders];
size_t gRemovedCount;

void letGoOfFolders() {
  for (size_t i = 0; i < gHeldCount; ++i) close(gHeld[i].fd);
  for (size_t i = 0; i < gRemovedCount; ++i) close(gRemoved[i]);
  gHeldCount = 0;
  gRemovedCount = 0;
}

bool isRemoved(int folder) {
  struct stat status;
  return fstat(folder, &status) == 0 && status.st_nlink == 0;
}

// Lets go of the held folders that have been removed, as far as their descriptors can be kept. False if none could be.
bool forgetRemovedFolders() {
  size_t kept = 0;
  bool forgot = false;
  for (size_t i = 0; i < gHeldCount; ++i) {
    if (gRemovedCount < kHeldFolders && isRemoved(gHeld[i].fd)) {
      gRemoved[gRemovedCount++] = gHeld[i].fd;
      forgot = true;
    } else {
      gHeld[kept++] = gHeld[i];
    }
  }
  gHeldCount = kept;
  return forgot;
}

int heldFolder(const char* path) {
  for (size_t i = 0; i < gHeldCount; ++i) {
    if (std::strcmp(gHeld[i].path, path) == 0) return gHeld[i].fd;
  }
  return -1;
}

// Folders deeper than this in the root are none of the library's.
constexpr size_t kDeepestName = 32;

// The names of a path below the root, without the empty ones and ".", ".." taking away the one before it; none where
// ".." would leave the root or there are too many.
size_t namesOf(std::string_view path, std::string_view (&names)[kDeepestName]) {
  size_t count = 0;
  while (!path.empty()) {
    const size_t slash = path.find('/');
    const std::string_view name = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
    if (name.empty() || name == ".") continue;
    if (name == ".." && count == 0) return 0;
    if (name == "..") {
      --count;
    } else if (count == kDeepestName || name.size() > NAME_MAX) {
      return 0;
    } else {
      names[count++] = name;
    }
  }
  return count;
}

// One folder on the way, opened from the one before. A symlink there is no folder (ENOTDIR), and is not followed.
int openFolderAt(int folder, std::string_view name) {
  char text[NAME_MAX + 1];
  *std::ranges::copy(name, text).out = '\0';  // no longer than NAME_MAX, as namesOf gives them
  int fd = -1;
  do {
    fd = openat(folder, text, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The folder of the last of the names, held, or the caller's own where it cannot be (`owned`); -1 with errno.
int walk(std::span<const std::string_view> way, int* owned) {
  char path[kHeldPathSize] = {};
  size_t length = 0;
  int at = gRootFolder;
  bool holding = true;  // while every folder so far is held
  for (const std::string_view name : way) {
    const size_t written = (length != 0 ? 1 : 0) + name.size();
    holding = holding && length + written < sizeof path;
    if (holding) {
      if (length != 0) path[length] = '/';
      *std::ranges::copy(name, path + length + written - name.size()).out = '\0';
      length += written;
    }
    if (const int held = holding ? heldFolder(path) : -1; held >= 0) {
      at = held;
      continue;
    }
    const int next = openFolderAt(at, name);
    const int error = errno;
    if (*owned != 0) close(at);
    if (next < 0) {
      *owned = 0;
      errno = error == ELOOP ? ENOTDIR : error;
      return -1;
    }
    holding = holding && gHeldCount < kHeldFolders;
    if (holding) {
      std::snprintf(gHeld[gHeldCount].path, sizeof gHeld[gHeldCount].path, "%s", path);
      gHeld[gHeldCount++].fd = next;
    }
    *owned = holding ? 0 : 1;
    at = next;
  }
  return at;
}

bool gRootNamed;  // once JOX_HOST_ROOT has been read, or a root set

// Why the root is not used, on the standard error: there is no log without a root.
void tell(const char* why) { std::fprintf(stderr, "jox: %s\n", why); }

// The root as a path from the top, so that the paths mapped into it begin with its text whatever the current folder.
// One that does not fit is not cut to a shorter one, which would be another folder: it is refused, and no path is
// mapped into it.
void nameRoot(const char* folder) {
  gRootNamed = true;
  char current[PATH_MAX];
  const bool relative = folder[0] != '/';
  const int written = !relative ? std::snprintf(gRoot, sizeof gRoot, "%s", folder)
                      : getcwd(current, sizeof current) != nullptr
                          ? std::snprintf(gRoot, sizeof gRoot, "%s/%s", current, folder)
                          : -1;
  if (written >= 0 && static_cast<size_t>(written) <= host::kLongestRoot) return;
  const int error = errno;
  gRoot[0] = '\0';
  char escaped[256];
  char shown[64];
  std::snprintf(shown, sizeof shown, "%s", folder);
  char why[512];
  if (written < 0) {
    std::snprintf(why, sizeof why, "the root %s cannot be told from the current folder (%s): it is not used",
                  host::escapedPath(shown, escaped, sizeof escaped), std::strerror(error));
  } else if (static_cast<size_t>(written) >= sizeof gRoot) {
    std::snprintf(why, sizeof why,
                  "the root %s... has %d characters from the top, and a root may have at most %zu: it is not used",
                  host::escapedPath(shown, escaped, sizeof escaped), written, sizeof gRoot - 1);
  } else {
    std::snprintf(why, sizeof why,
                  "the root %s... has %d characters from the top, and the enrollment database takes a root of at most "
                  "%zu, so that the path of %s in it has at most %zu: it is not used",
                  host::escapedPath(shown, escaped, sizeof escaped), written, host::kLongestRoot, host::kDeepestFile,
                  host::kLongestDatabasePath);
  }
  tell(why);
}

// The root that another part of the process walked to and holds open, named by JOX_HOST_ROOT_FD, is used only if it is
// the root that this walk came to: the same folder. False, with the reason, for anything else it names.
bool isHeldRoot(int walked, char* why, size_t size) {
  const char* held = std::getenv("JOX_HOST_ROOT_FD");
  if (held == nullptr || *held == '\0') return true;
  char escaped[PATH_MAX * 2];
  char shownHeld[64];
  char heldEscaped[256];
  std::snprintf(shownHeld, sizeof shownHeld, "%s", held);
  host::escapedPath(shownHeld, heldEscaped, sizeof heldEscaped);
  host::escapedPath(gRoot, escaped, sizeof escaped);
  char* end = nullptr;
  errno = 0;
  const long fd = std::strtol(held, &end, 10);
  struct stat status {};
  struct stat root {};
  if (*end != '\0' || errno != 0 || fd < 0 || fd > INT_MAX) {
    std::snprintf(why, size, "JOX_HOST_ROOT_FD=%s is not a descriptor: the root %s is not used", heldEscaped, escaped);
    return false;
  }
  if (fstat(static_cast<int>(fd), &status) != 0) {
    std::snprintf(why, size, "JOX_HOST_ROOT_FD=%s is no open descriptor (%s): the root %s is not used", heldEscaped,
                  std::strerror(errno), escaped);
    return false;
  }
  if (fstat(walked, &root) != 0 || status.st_dev != root.st_dev || status.st_ino != root.st_ino) {
    std::snprintf(why, size, "JOX_HOST_ROOT_FD=%s is not the root %s, but another %s: the root is not used",
                  heldEscaped, escaped, S_ISDIR(status.st_mode) ? "folder" : "file");
    return false;
  }
  return true;
}

int openOwn(const char* path, int flags, bool toLog = true);

// The kernel names each run of a phone. Here the root keeps the name, from the first look at it until a test switches
// the phone off by removing it.
constexpr char kBootIdPath[] = "/proc/sys/kernel/random/boot_id";
constexpr char kBootIdName[] = "boot_id";

// A name that is there already is the run's, and is kept its owner's alone, as the root's other files are.
void startPhoneUnlessRunning() {
  if (gRootFolder < 0) return;  // a root that was refused holds no name of the phone's
  const RootPath path{kBootIdName};
  const int fd = openOwn(path.text, O_WRONLY | O_CREAT | O_EXCL);
  if (fd < 0) {
    if (const int kept = errno == EEXIST ? openOwn(path.text, O_RDONLY) : -1; kept >= 0) close(kept);
    return;  // it runs, or the root cannot hold its name, which then reads as unknown
  }
  uint8_t id[16] = {};
  if (getrandom(id, sizeof id, 0) == sizeof id) {
    dprintf(fd, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x\n", id[0], id[1], id[2], id[3],
            id[4], id[5], id[6], id[7], id[8], id[9], id[10], id[11], id[12], id[13], id[14], id[15]);
  }
  close(fd);
}

// The root, walked to and judged; the descriptor that another part of the process holds is checked against it.
void openRoot(bool checkHeld) {
  letGoOfFolders();
  if (gRootFolder >= 0) close(gRootFolder);
  gRootFolder = -1;
  if (gRoot[0] == '\0') return;
  char why[PATH_MAX * 3];
  host::Walked way;
  const int walked = host::walkToRoot(gRoot, way);
  if (walked < 0) {
    tell(host::describe(way, "the root ", host::Paths::kEscaped, why, sizeof why));
    return;
  }
  if (checkHeld && !isHeldRoot(walked, why, sizeof why)) {
    close(walked);
    tell(why);
    return;
  }
  gRootFolder = walked;
  createFolderIn("data/quillmar");
  startPhoneUnlessRunning();
}

// The files of the host port are the library's own, opened as its others are. What is refused is said once: on the
// standard error for the log's own file, which cannot hold the line, and in the log for the others.
constexpr char kTag[] = "hostPort";
constexpr int kErrorPriority = 6;  // Android's ERROR

bool isFirstRefusal(const pal::Refused& refused) {
  static std::atomic<dev_t> device;
  static std::atomic<ino_t> inode;
  const bool sameDevice = device.exchange(refused.status.st_dev) == refused.status.st_dev;
  const bool sameInode = inode.exchange(refused.status.st_ino) == refused.status.st_ino;
  return !sameDevice || !sameInode;
}

int openOwn(const char* path, int flags, bool toLog) {
  pal::Refused refused;
  const int fd = pal::openOwnFile(path, flags, refused);
  if (refused.refusal == pal::Refusal::kNone || !isFirstRefusal(refused)) return fd;
  char text[PATH_MAX + 128];
  pal::describe(refused, text, sizeof text);
  if (toLog) {
    palPortLog(kErrorPriority, kTag, text);
  } else {
    std::fprintf(stderr, "%s: nothing is logged\n", text);
  }
  return fd;
}

int openForAppending(const char* name) { return openOwn(RootPath{name}.text, O_WRONLY | O_CREAT | O_APPEND, false); }

// jox.log is bounded: past this size it becomes jox.log.1, in place of the older one, and a new one starts.
constexpr off_t kLogBound = off_t{16} << 20;
constexpr char kLogName[] = "jox.log";
constexpr char kOldLogName[] = "jox.log.1";

// Every writer of the log, another process or a forked child too, appends whole lines to it through O_APPEND, so the
// offset that a line's write leaves is the file's size just after that line, whoever wrote before it. The size comes
// from the write that the line makes anyway; the file itself is looked at when that size says it is full, when it has
// just been opened, and before any line that follows the last look by a few milliseconds: a process whose lines are
// sparse thus follows at once to the log that another one has moved aside, or a person has removed, and a burst of
// lines looks only now and then.
constexpr uint64_t kLookEveryMilliseconds = 10;
off_t gLogEnd;          // of the file after this process's latest line or look
bool gLogLookDue;       // the file has not been looked at since it was opened, or its size could not be told
uint64_t gLogLookedAt;  // in coarse monotonic milliseconds

uint64_t coarseMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1'000'000;
}

// Appends one line, given in parts, in a single write, so that no other writer's bytes come into it, and notes where
// it ended.
void appendLine(int file, std::initializer_list<std::string_view> line) {
  constexpr size_t kMostParts = 16;
  iovec parts[kMostParts];
  int count = 0;
  for (const std::string_view part : line) {
    if (count < static_cast<int>(kMostParts)) parts[count++] = {const_cast<char*>(part.data()), part.size()};
  }
  ssize_t written = 0;
  do {
    written = writev(file, parts, count);
  } while (written < 0 && errno == EINTR);
  if (written < 0) return;
  const off_t end = lseek(file, 0, SEEK_CUR);
  gLogEnd = end >= 0 ? end : gLogEnd;
  gLogLookDue = gLogLookDue || end < 0;
}

bool isSameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Each process that shares the root finds the log full; the first to lock it moves it, and the others see that it
// has gone and follow to the new one. The names are the root's, reached from its descriptor. Where the older log's name
// cannot take it, as where a directory lies there, the full log is removed all the same, so that the log stays bounded;
// the reason, an errno, is the first line of the new one. 0 where nothing failed.
int leaveFullLog(const struct stat& full) {
  int lost = 0;
  if (flock(gLogFile, LOCK_EX) == 0) {
    struct stat named;
    if (fstatat(gRootFolder, kLogName, &named, AT_SYMLINK_NOFOLLOW) == 0 && isSameFile(named, full) &&
        renameat(gRootFolder, kLogName, gRootFolder, kOldLogName) != 0) {
      lost = errno;
      unlinkat(gRootFolder, kLogName, 0);
    }
  }
  close(gLogFile);
  return lost;
}

void openLogFile() {
  gLogFile = openForAppending(kLogName);
  gLogEnd = 0;
  gLogLookDue = true;
}

void closeLogFile() {
  if (gLogFile >= 0) close(gLogFile);
  gLogFile = -1;
}

// The file of the next line. Another process, or a person, may have moved or removed the one that this one opened.
int logFile() {
  if (gLogFile < 0) openLogFile();
  if (gLogFile < 0) return -1;
  const uint64_t now = coarseMilliseconds();
  if (!gLogLookDue && gLogEnd < kLogBound && now - gLogLookedAt < kLookEveryMilliseconds) return gLogFile;
  struct stat file;
  if (fstat(gLogFile, &file) != 0) return gLogFile;  // looked at again before the next line
  gLogEnd = file.st_size;
  gLogLookDue = false;
  gLogLookedAt = now;
  if (file.st_size < kLogBound && file.st_nlink != 0) return gLogFile;
  const int lost = leaveFullLog(file);
  openLogFile();
  if (lost != 0 && gLogFile >= 0) {
    appendLine(gLogFile,
               {"E/", kTag, ": cannot move the full ", RootPath{kLogName}.text, " to ", RootPath{kOldLogName}.text,
                " (", std::strerror(lost), "): its lines are dropped, so that the log stays bounded\n"});
  }
  return gLogFile;
}

bool isInside(std::string_view path, std::string_view folder) {
  return path.starts_with(folder) && (path.size() == folder.size() || path[folder.size()] == '/');
}

uint32_t clockSpeed() {
  if (gClockSpeed == 0) {
    const char* speed = std::getenv("JOX_HOST_CLOCK_SPEED");
    host::setClockSpeed(speed != nullptr ? static_cast<uint32_t>(std::strtoul(speed, nullptr, 10)) : 1);
  }
  return gClockSpeed;
}

}  // namespace

const char* host::root() {
  const pal::StaticLock lock{gMutex};
  if (!gRootNamed) {
    const char* folder = std::getenv("JOX_HOST_ROOT");
    nameRoot(folder != nullptr && *folder != '\0' ? folder : "jox-root");
    openRoot(true);
  }
  return gRoot;
}

int host::rootFolder() {
  const pal::StaticLock lock{gMutex};
  root();
  return gRootFolder;
}

void host::setRoot(const char* folder) {
  const pal::StaticLock lock{gMutex};
  nameRoot(folder);
  openRoot(false);
  closeLogFile();
}

void host::setClockSpeed(uint32_t factor) { gClockSpeed = factor != 0 ? factor : 1; }

int palPortPathFolder(const char* mappedPath, const char** below) {
  const int folder = host::rootFolder();
  const pal::StaticLock lock{gMutex};
  if (gRoot[0] == '\0' || !isInside(mappedPath, gRoot)) {
    *below = mappedPath;
    return AT_FDCWD;
  }
  if (folder < 0) {  // a root that was refused, or could not be opened: nothing in it is reached
    errno = EACCES;
    return -1;
  }
  *below = mappedPath + std::strlen(gRoot);
  while (**below == '/') ++*below;
  return folder;
}

int palPortReachFolder(const char* mappedPath, char* name, size_t size, int* owned) {
  *owned = 0;
  const char* below = mappedPath;
  const int top = palPortPathFolder(mappedPath, &below);
  const auto fits = [&](std::string_view text) {
    if (text.size() < size) {
      *std::ranges::copy(text, name).out = '\0';
      return true;
    }
    errno = ENAMETOOLONG;
    return false;
  };
  if (top == AT_FDCWD) return fits(mappedPath) ? AT_FDCWD : -1;
  if (top < 0) return -1;
  std::string_view names[kDeepestName];
  const size_t count = namesOf(below, names);
  if (count == 0 && *below != '\0') {  // it leaves the root, or is too deep for it
    errno = ENAMETOOLONG;
    return -1;
  }
  // The root itself is "." in it.
  if (!fits(count != 0 ? names[count - 1] : ".")) return -1;
  const pal::StaticLock lock{gMutex};
  const std::span way{names, count != 0 ? count - 1 : 0};
  const int folder = walk(way, owned);
  if (folder < 0 || *owned != 0 || folder == gRootFolder || !isRemoved(folder) || !forgetRemovedFolders()) {
    return folder;
  }
  return walk(way, owned);
}

const char* palPortMapPath(const char* path, char* buffer, size_t size) {
  if (std::string_view{path} == kBootIdPath) {
    const pal::StaticLock lock{gMutex};
    const char* root = host::root();
    startPhoneUnlessRunning();
    if (root[0] == '\0' || static_cast<size_t>(std::snprintf(buffer, size, "%s/%s", root, kBootIdName)) >= size) {
      buffer[0] = '\0';
    }
    return buffer;
  }
  // A directory walk hands out paths that are mapped already, and the root itself may lie under /data.
  const char* root = host::root();
  if (!isInside(path, "/data") || (root[0] != '\0' && isInside(path, root))) return path;
  if (root[0] == '\0' || static_cast<size_t>(std::snprintf(buffer, size, "%s%s", root, path)) >= size) buffer[0] = '\0';
  return buffer;
}

// Each line is one write of its parts, straight from the caller's text. The caller's errno outlives the line.
void palPortLog(int priority, const char* tag, const char* line) {
  constexpr std::string_view kLetters = "??VDIWEF";
  const char letter[] = {static_cast<size_t>(priority) < kLetters.size() ? kLetters[priority] : '?', '/'};
  const std::string_view text{line};
  const int error = errno;
  const pal::StaticLock lock{gMutex};
  if (const int file = logFile(); file >= 0) {
    appendLine(file, {{letter, sizeof letter}, tag, ": ", text, text.ends_with('\n') ? "" : "\n"});
  }
  errno = error;
}

void palPortConsole(const char* text) {
  const int error = errno;
  const pal::StaticLock lock{gMutex};
  if (const int file = logFile(); file >= 0) appendLine(file, {text});
  errno = error;
}

// The one lock covers the root and the log's file: a thread of the parent opening a file or writing a line at the fork
// would otherwise leave it held for ever in the child, whose every line would then wait on it.
void palPortHoldForFork() { gMutex.lock(); }

void palPortReleaseAfterFork(bool inChild) {
  if (inChild) {
    gMutex.renew();
  } else {
    gMutex.unlock();
  }
}

int palPortPropertyGet(const char* name, char* value) {
  value[0] = '\0';
  const int fd = openOwn(RootPath{"properties/", name}.text, O_RDONLY);
  FILE* file = fd >= 0 ? fdopen(fd, "r") : nullptr;
  if (file == nullptr) {
    if (fd >= 0) close(fd);
    return 0;
  }
  if (std::fgets(value, PAL_PORT_PROPERTY_SIZE, file) != nullptr) value[std::strcspn(value, "\n")] = '\0';
  std::fclose(file);
  return static_cast<int>(std::strlen(value));
}

int palPortPropertySet(const char* name, const char* value) {
  if (std::strlen(value) >= PAL_PORT_PROPERTY_SIZE) return -1;
  const RootPath path{"properties/", name};
  createFolderIn("properties");
  const int fd = openOwn(path.text, O_WRONLY | O_CREAT | O_TRUNC);
  FILE* file = fd >= 0 ? fdopen(fd, "w") : nullptr;
  if (file == nullptr) {
    if (fd >= 0) close(fd);
    return -1;
  }
  std::fprintf(file, "%s\n", value);
  return std::fclose(file);
}

const char* palPortSqliteLibrary() { return "libsqlite3.so.0"; }

int palPortSystem(const char* command) {
  const int file = openForAppending("shell.log");
  if (file < 0) return -1;
  dprintf(file, "%s\n", command);
  return close(file);
}

// Flushing every disk of a workstation would only make tests slow.
void palPortSync() {}

int palPortSleep(uint32_t milliseconds) {
  const uint64_t asked = uint64_t{milliseconds} * 1000;
  const uint64_t real = asked / clockSpeed();
  const timespec duration{static_cast<time_t>(real / 1'000'000), static_cast<int32_t>(real % 1'000'000 * 1000)};
  if (nanosleep(&duration, nullptr) != 0) return -1;
  tSkippedMicroseconds += asked - real;
  return 0;
}

int palPortTickCount(uint32_t* milliseconds) {
  timespec now;
  if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return -1;
  const uint64_t microseconds = static_cast<uint64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
  *milliseconds = static_cast<uint32_t>((microseconds + tSkippedMicroseconds) / 1000);
  return 0;
}
