#include "pal/crypto/palSecureStorage.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>

#include "pal/debug/palTrace.h"
#include "pal/os/palBytes.h"
#include "pal/os/palFile.h"
#include "pal/os/palRetry.h"

using namespace pal;

namespace {

constexpr char kStoragePath[] = "/data/quillmar/qlmfpssc";
constexpr char kKeptEnd[] = ".damaged.";  // and the copy's number, from 1

// Reads until the buffer is full or the file ends; the bytes read, or -1 with errno.
ssize_t readAll(int fd, MutableBytes into) {
  size_t done = 0;
  while (done < into.size()) {
    const ssize_t got = read(fd, into.data() + done, into.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

qebResult_t checkBlob(const qebBlobData_s* blob, Log& log) {
  if (hasData(blob)) return QEB_RESULT_OK;
  return log.warn(QEB_RESULT_GEN_NULL_POINTER, "NULL pointer received.\n");
}

bool writeAll(int fd, Bytes bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes = bytes.subspan(static_cast<size_t>(written));
  }
  return true;
}

// The blob, written whole and made durable beside the file before it takes the file's name. It holds keys, so it is
// the owner's alone and goes with the object on every path. A kill leaves it behind, and the next writer removes it:
// its writer holds a lock on it for as long as it lives, which the kill released.
class Draft {
 public:
  Draft() {
    if (!draftTemplate(file_.c_str(), path_)) return;
    fd_ = mkostemp(path_, O_CLOEXEC);
    if (fd_ >= 0 && retryInterrupted([&] { return flock(fd_, LOCK_EX); }) != 0) discard();
  }
  ~Draft() { discard(); }
  Draft(const Draft&) = delete;
  Draft& operator=(const Draft&) = delete;

  explicit operator bool() const { return fd_ >= 0; }
  // False if the blob is not whole on the disk.
  bool write(const qebBlobData_s& blob) {
    return writeAll(fd_, bytesOf(blob)) && retryInterrupted([&] { return fsync(fd_); }) == 0;
  }
  // Gives the draft the file's name in one step; 0, or -1 with errno.
  int replaceFile() {
    return named(retryInterrupted([&] { return std::rename(path_, file_.c_str()); }));
  }
  // Gives the draft the file's name where nothing has it yet, in one step, so that the file has one name at every
  // moment and a reader beside never meets it with two. A file that is there already won a race with this draft, and
  // is the one that counts.
  int createFile() {
    const int renamed =
        retryInterrupted([&] { return renameat2(AT_FDCWD, path_, AT_FDCWD, file_.c_str(), RENAME_NOREPLACE); });
    if (renamed == 0) return named(0);
    if (errno == EEXIST) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // A file system that cannot rename without replacing (NFS, many FUSE ones) or a kernel older than the call: a link
    // names the file, and the draft's name goes with the draft. Meanwhile the file has the draft's name too, which a
    // reader takes as the library's own; a kill in between leaves it to the next reader, who removes it.
    const int linked = retryInterrupted([&] { return link(path_, file_.c_str()); });
    return linked != 0 && errno == EEXIST ? 0 : linked;
  }

 private:
  // Once the draft's name is the file's, it is no longer the draft's to remove.
  int named(int result) {
    if (result == 0) path_[0] = '\0';
    return result;
  }
  void discard() {
    if (fd_ < 0) return;
    if (path_[0] != '\0') unlink(path_);
    close(std::exchange(fd_, -1));  // which releases the lock only after the name is gone
  }

  const Reached file_{kStoragePath};  // the draft beside it is reached through the same folder
  char path_[PATH_MAX] = {};
  int fd_ = -1;
};

// Whether the draft whose lock we took was given up. A writer locks its draft before it writes to it, so one with
// bytes is given up, and an empty one is given up unless it was made a moment ago and is waiting for its lock.
bool isAbandoned(int fd) {
  constexpr time_t kMomentInSeconds = 10;
  struct stat draft {};
  return fstat(fd, &draft) == 0 && (draft.st_size > 0 || draft.st_mtime + kMomentInSeconds < time(nullptr));
}

// Removes the drafts whose writers were killed, which hold keys that nothing else would remove. Whoever reads or
// writes the keys does it, since keys are stored about once in a phone's life.
void removeAbandonedDrafts() { removeAbandonedDraftsOf(NativePath{kStoragePath}.c_str(), isAbandoned); }

// --- The copies kept aside ---

// Copies are numbered in turn, and none is ever given a number of more digits than this. A name of more digits still
// names a copy, for the removal to remove; it counts as the last number.
constexpr uint64_t kLastCopyNumber = 999'999'999'999'999'999;
// The newest copies stay whatever they hold; an older one goes once it is proven of no use.
constexpr int kNewestCopiesKept = 3;

// The number of a kept copy's name in the keys' folder, or 0 for any other name.
uint64_t copyNumberOf(std::string_view name) {
  const std::string_view file{kStoragePath};
  const std::string_view stem = file.substr(file.rfind('/') + 1);
  if (!name.starts_with(stem) || !name.substr(stem.size()).starts_with(kKeptEnd)) return 0;
  name.remove_prefix(stem.size() + std::string_view{kKeptEnd}.size());
  if (name.empty()) return 0;
  uint64_t number = 0;
  for (const char digit : name) {
    if (digit < '0' || digit > '9') return 0;
    const auto value = static_cast<uint64_t>(digit - '0');
    number = number > kLastCopyNumber / 10 ? kLastCopyNumber : std::min(kLastCopyNumber, number * 10 + value);
  }
  return number;
}

// A kept copy by its phone's path, "/data/quillmar/qlmfpssc.damaged.7".
struct KeptCopy {
  uint64_t number;
  char path[PATH_MAX];
};

// Calls visit(const KeptCopy&) for each copy in the keys' folder. False if the folder cannot be listed.
template <typename Visit>
bool forEachKeptCopy(Visit visit) {
  const std::string_view file{kStoragePath};
  const int folderLength = static_cast<int>(file.rfind('/') + 1);
  // The folder is reached as its entry ".", as a path that ends in a slash names no entry.
  char folder[PATH_MAX];
  palSprintf(folder, sizeof folder, "%.*s.", folderLength, kStoragePath);
  const Handle<DIR*, closedir> listing{openListing(folder)};
  if (!listing) return false;
  while (const dirent* entry = readdir(listing.get())) {
    KeptCopy copy{.number = copyNumberOf(entry->d_name), .path = {}};
    if (copy.number == 0 ||
        palSprintf(copy.path, sizeof copy.path, "%.*s%s", folderLength, kStoragePath, entry->d_name) < 0) {
      continue;
    }
    visit(copy);
  }
  return true;
}

uint64_t newestCopyNumber() {
  uint64_t newest = 0;
  forEachKeptCopy([&](const KeptCopy& copy) { newest = std::max(newest, copy.number); });
  return newest;
}

// When a copy was made, as its keys' writing tells: keys are set aside before new ones are written, so each copy's keys
// were written after those of every copy made before it. Its number orders copies whose keys were written within one
// tick of the clock. The numbers alone do not tell it, since past the last number they start again at 1. The time of a
// change would not do: making a copy private, as a read of it does, changes it. A copy whose time cannot be read counts
// as the newest of all, so that a failed look never makes one old.
struct Made {
  int64_t seconds = INT64_MAX;
  int64_t nanoseconds = 0;
  uint64_t number = 0;
  bool operator<(const Made& other) const {
    return std::tie(seconds, nanoseconds, number) < std::tie(other.seconds, other.nanoseconds, other.number);
  }
};

Made madeOf(const KeptCopy& copy) {
  struct stat file {};
  if (statusOf(copy.path, file, AT_SYMLINK_NOFOLLOW) != 0) return {.number = copy.number};
  return {.seconds = static_cast<int64_t>(file.st_mtim.tv_sec),
          .nanoseconds = static_cast<int64_t>(file.st_mtim.tv_nsec),
          .number = copy.number};
}

// The time before which a copy is old: that of the last of the newest copies kept, or none while there are no more.
std::optional<Made> oldestKeptMade() {
  std::optional<Made> newest[kNewestCopiesKept];  // newest first
  forEachKeptCopy([&](const KeptCopy& copy) {
    std::optional<Made> made = madeOf(copy);
    for (std::optional<Made>& kept : newest) {
      if (!kept || *kept < *made) std::swap(made, kept);
      if (!made) break;
    }
  });
  return newest[kNewestCopiesKept - 1];
}

// As much of a copy as a record of keys takes, and some; false if it cannot be read now.
template <size_t Size>
bool readCopy(const char* path, Secret<Size>& bytes, size_t& length) {
  const OwnFile opened{path, O_RDONLY};
  if (!opened) return false;
  length = 0;
  while (length < Size) {
    const ssize_t read = ::read(opened.fd(), bytes.data() + length, Size - length);
    if (read < 0 && errno == EINTR) continue;
    if (read < 0) return false;
    if (read == 0) break;
    length += static_cast<size_t>(read);
  }
  return true;
}

// The names of the key file's own that are other names of it: a keeping cut short between the link that names the
// copy and the unlink of the file leaves both, and the next keeping finishes it; where the file system cannot rename
// without replacing, the first keys are named by a link, and their draft keeps its name until its writer removes it.
uint32_t keptNames() {
  struct stat file {};
  if (statusOf(kStoragePath, file, AT_SYMLINK_NOFOLLOW) != 0 || file.st_nlink <= 1) return 0;
  const std::string_view path{kStoragePath};
  const std::string_view folder = path.substr(0, path.rfind('/'));
  const std::string_view name = path.substr(folder.size() + 1);
  char folderPath[PATH_MAX];
  palSprintf(folderPath, sizeof folderPath, "%.*s", static_cast<int>(folder.size()), folder.data());
  const Handle<palDirHandle_t*, palDirClose> listing{palDirOpen(folderPath)};
  uint32_t names = 0;
  while (const palDirEntry_t* entry = listing ? palDirRead(listing.get()) : nullptr) {
    const std::string_view entryName{entry->name};
    const bool keptCopy = entryName.starts_with(name) && entryName.substr(name.size()).starts_with(kKeptEnd);
    if (!keptCopy && !isDraftName(entryName, name)) continue;
    char kept[PATH_MAX];
    palSprintf(kept, sizeof kept, "%s/%s", folderPath, entry->name);
    if (sameFile(kept, kStoragePath)) ++names;
  }
  return names;
}

// Keys that are there but cannot be opened, for their mode, their owner or what lies at their name, are kept: they
// are the only ones that open the stored enrollments. A missing file is the one case in which there are none. The
// file is named once, however often it is met; the open has named anything at its name that is not a file.
qebResult_t refuseOpen(const OwnFile& opened, Log& log) {
  constexpr qebResult_t kRefused = QEB_RESULT_SYS_FILE_OPEN_FAILED;
  const int error = errno;
  if (error == ENOENT && !opened.foreign()) return log.warn(kRefused, "%s does not exist.\n", kStoragePath);
  struct stat there {};
  if (opened.foreign() || statusOf(kStoragePath, there, AT_SYMLINK_NOFOLLOW) != 0 ||
      !isFirstSighting(log, there, Sighting::kRead)) {
    return kRefused;
  }
  errno = error;
  return log.error(kRefused, "Cannot open %s (%s): the keys are kept as they are.\n", kStoragePath, systemError());
}

// Writes a draft of the blob and gives it the file's name with `publish`, which returns 0 or -1 with errno.
qebResult_t store(const qebBlobData_s& blob, int (Draft::*publish)(), Log& log) {
  removeAbandonedDrafts();
  Draft draft;
  if (!draft) return log.warn(QEB_RESULT_SYS_FILE_OPEN_FAILED, "Failed to create/open the file storage.\n");
  const bool published = draft.write(blob) && (draft.*publish)() == 0;
  // A full disk is the phone's to mend, and the line says so in words that the service can pass on.
  if (!published) {
    return log.warn(QEB_RESULT_SYS_FILE_WRITE_FAILED, "Failed to write to the file storage%s (%s).\n",
                    errno == ENOSPC ? ": the disk is full" : "", systemError());
  }
  syncFolderOf(kStoragePath);
  return QEB_RESULT_OK;
}

}  // namespace

qebResult_t palSecureStorageInit() { return Trace{kSystemSecureStorage}.leave(QEB_RESULT_OK); }

qebResult_t palSecureStoragePut(const char* /*name*/, const qebBlobData_s* pBlob, uint32_t /*reserved1*/,
                                uint32_t /*reserved2*/) {
  Trace trace{kSystemSecureStorage};
  QEB_TRY(trace, checkBlob(pBlob, trace));
  return trace.leave(store(*pBlob, &Draft::replaceFile, trace));
}

qebResult_t pal::secureStorageCreate(const qebBlobData_s& blob) {
  Trace trace{kSystemSecureStorage};
  return trace.leave(store(blob, &Draft::createFile, trace));
}

qebResult_t palSecureStorageGet(const char* /*name*/, qebBlobData_s* pBlob, uint32_t /*reserved1*/,
                                uint32_t /*reserved2*/) {
  Trace trace{kSystemSecureStorage};
  QEB_TRY(trace, checkBlob(pBlob, trace));
  removeAbandonedDrafts();
  const OwnFile opened{kStoragePath, O_RDONLY, OwnFile::Follow::kNo, keptNames()};
  if (!opened) return refuseOpen(opened, trace);

  // Straight from the file: a stream would leave a copy of the keys in its buffer. A read that an error cut short must
  // not pass for a short file, which the caller would replace.
  const ssize_t count = readAll(opened.fd(), bytesOf(*pBlob));
  if (count < 0) {
    return trace.error(QEB_RESULT_SYS_FILE_READ_FAILED, "Failed to read %s (%s): the keys are kept as they are.\n",
                       kStoragePath, systemError());
  }
  if (count == 0) return trace.warn(QEB_RESULT_SYS_FILE_READ_FAILED, "%s is empty.\n", kStoragePath);
  pBlob->length = static_cast<uint32_t>(count);
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t palSecureStorageRemove() {
  Trace trace{kSystemSecureStorage};
  if (unlink(Reached{kStoragePath}.c_str()) != 0 && errno != ENOENT)
    return trace.warn(QEB_RESULT_GEN_ERROR, "Could not delete file.\n");
  removeAbandonedDrafts();  // or the keys would stay under a draft's name
  // The copies kept aside may hold the keys that open the stored enrollments. An entry removed while the folder is
  // listed may hide others from the listing: it is listed until a round removes nothing.
  bool whole = true;
  for (bool removed = true; removed && whole;) {
    removed = false;
    const bool listed = forEachKeptCopy([&](const KeptCopy& copy) {
      if (unlink(Reached{copy.path}.c_str()) == 0) {
        removed = true;
      } else if (errno != ENOENT) {
        whole = false;
        trace.error("Could not delete %s (%s).\n", copy.path, systemError());
      }
    });
    if (!listed && errno != ENOENT) whole = false;  // no folder holds no copy
  }
  if (!whole) return trace.warn(QEB_RESULT_GEN_ERROR, "The keys kept aside could not all be deleted.\n");
  syncFolderOf(kStoragePath);
  return trace.leave(QEB_RESULT_OK);
}

// The copy takes its name first, so that a kill leaves the file at one name or both, never at none. No copy is ever
// written over: a name that is taken goes to the next number, and past the last number the count starts again at 1.
qebResult_t pal::secureStorageKeepAside(Log& log, const char* cause) {
  const Reached file{kStoragePath};
  const uint64_t newest = newestCopyNumber();
  for (uint64_t number = newest < kLastCopyNumber ? newest + 1 : 1;;
       number = number < kLastCopyNumber ? number + 1 : 1) {
    char kept[PATH_MAX];
    palSprintf(kept, sizeof kept, "%s%s%" PRIu64, kStoragePath, kKeptEnd, number);
    if (link(file.c_str(), Reached{kept}.c_str()) != 0) {
      if (errno == EEXIST) continue;
      return log.error(QEB_RESULT_SYS_FILE_WRITE_FAILED, "%s cannot be kept as %s (%s), and is left as it is.\n",
                       kStoragePath, kept, systemError());
    }
    if (unlink(file.c_str()) != 0) {
      return log.error(QEB_RESULT_SYS_FILE_WRITE_FAILED, "%s, kept as %s too, cannot be removed (%s).\n", kStoragePath,
                       kept, systemError());
    }
    syncFolderOf(kStoragePath);
    log.error("%s: %s is kept as %s, and new keys are made.\n", cause, kStoragePath, kept);
    return QEB_RESULT_OK;
  }
}

void pal::secureStorageRemoveOldCopies(Log& log, KeptKeysJudge& judge) {
  const std::optional<Made> oldestKept = oldestKeptMade();
  if (!oldestKept) return;
  bool judging = true;
  forEachKeptCopy([&](const KeptCopy& copy) {
    if (!judging || !(madeOf(copy) < *oldestKept)) return;
    constexpr size_t kMostRead = 256;  // more than any record of keys
    Secret<kMostRead> bytes;
    size_t length = 0;
    bool useless = false;
    if (!readCopy(copy.path, bytes, length)) return;
    if (judge.isUseless(Bytes{bytes.data(), length}, useless) != QEB_RESULT_OK) {
      judging = false;  // the enrollments cannot be tried now; a later copy kept aside tries again
      return;
    }
    if (!useless) return;
    if (unlink(Reached{copy.path}.c_str()) != 0) {
      log.warn("Failed to remove %s (%s).\n", copy.path, systemError());
      return;
    }
    log.warn("Removing %s, an old copy of keys that open none of the stored enrollments.\n", copy.path);
  });
  syncFolderOf(kStoragePath);
}

pal::StoredState pal::secureStorageState() {
  struct stat file {};
  if (statusOf(kStoragePath, file, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? StoredState::kAbsent : StoredState::kUnknown;
  return S_ISREG(file.st_mode) && file.st_size == 0 ? StoredState::kEmpty : StoredState::kPresent;
}
