#include "pal/crypto/palSecureStorage.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <utility>

#include "pal/debug/palTrace.h"
#include "pal/os/palBytes.h"
#include "pal/os/palFile.h"

using namespace pal;

namespace {

constexpr char kStoragePath[] = "/data/quillmar/qlmfpssc";
constexpr char kDraftEnd[] = ".draft.";   // and mkostemp's six letters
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
// its writer holds a lock on it for as long as it lives, which the kill released. A kill between the link that names
// the file and the unlink leaves the draft as a second name of the file: it goes, and the file stays.
class Draft {
 public:
  Draft() {
    const NativePath stem{kStoragePath};
    if (palSprintf(path_, sizeof path_, "%s%sXXXXXX", stem.c_str(), kDraftEnd) < 0) return;
    fd_ = mkostemp(path_, O_CLOEXEC);
    if (fd_ >= 0 && flock(fd_, LOCK_EX) != 0) discard();
  }
  ~Draft() { discard(); }
  Draft(const Draft&) = delete;
  Draft& operator=(const Draft&) = delete;

  explicit operator bool() const { return fd_ >= 0; }
  // False if the blob is not whole on the disk.
  bool write(const qebBlobData_s& blob) { return writeAll(fd_, bytesOf(blob)) && fsync(fd_) == 0; }
  // Gives the draft the file's name in one step; 0, or -1 with errno.
  int replaceFile() const { return std::rename(path_, NativePath{kStoragePath}.c_str()); }
  // A file that is there already won a race with this draft, and is the one that counts.
  int createFile() const {
    const int linked = link(path_, NativePath{kStoragePath}.c_str());
    return linked != 0 && errno == EEXIST ? 0 : linked;
  }

 private:
  void discard() {
    if (fd_ < 0) return;
    unlink(path_);
    close(std::exchange(fd_, -1));  // which releases the lock only after the name is gone
  }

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
void removeAbandonedDrafts() {
  char stem[PATH_MAX];
  if (palSprintf(stem, sizeof stem, "%s%s", NativePath{kStoragePath}.c_str(), kDraftEnd) < 0) return;
  removeAbandonedDraftsAt(stem, isAbandoned);
}

// Keys that are there but cannot be opened, for their mode, their owner or what lies at their name, are kept: they
// are the only ones that open the stored enrollments. A missing file is the one case in which there are none. The
// file is named once, however often it is met; the open has named anything at its name that is not a file.
qebResult_t refuseOpen(const OwnFile& opened, Log& log) {
  constexpr qebResult_t kRefused = QEB_RESULT_SYS_FILE_OPEN_FAILED;
  const int error = errno;
  if (error == ENOENT && !opened.foreign()) return log.warn(kRefused, "%s does not exist.\n", kStoragePath);
  struct stat there {};
  if (opened.foreign() || lstat(NativePath{kStoragePath}.c_str(), &there) != 0 ||
      !isFirstSighting(log, there, Sighting::kRead)) {
    return kRefused;
  }
  errno = error;
  return log.error(kRefused, "Cannot open %s (%s): the keys are kept as they are.\n", kStoragePath, systemError());
}

// Writes a draft of the blob and gives it the file's name with `publish`, which returns 0 or -1 with errno.
qebResult_t store(const qebBlobData_s& blob, int (Draft::*publish)() const, Log& log) {
  removeAbandonedDrafts();
  Draft draft;
  if (!draft) return log.warn(QEB_RESULT_SYS_FILE_OPEN_FAILED, "Failed to create/open the file storage.\n");
  const bool published = draft.write(blob) && (draft.*publish)() == 0;
  if (!published) return log.warn(QEB_RESULT_SYS_FILE_WRITE_FAILED, "Failed to write to the file storage.\n");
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
  const OwnFile opened{kStoragePath, O_RDONLY};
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
  const NativePath path{kStoragePath};
  if (unlink(path.c_str()) != 0 && errno != ENOENT) return trace.warn(QEB_RESULT_GEN_ERROR, "Could not delete file.\n");
  removeAbandonedDrafts();  // or the keys would stay under a draft's name
  return trace.leave(QEB_RESULT_OK);
}

// The copy takes its name first, so that a kill leaves the file at one name or both, never at none. No copy is ever
// written over: a name that is taken goes to the next number.
qebResult_t pal::secureStorageKeepAside(Log& log, const char* cause) {
  constexpr uint32_t kMostCopies = 10'000;
  const NativePath file{kStoragePath};
  for (uint32_t number = 1; number <= kMostCopies; ++number) {
    char kept[PATH_MAX];
    if (palSprintf(kept, sizeof kept, "%s%s%u", kStoragePath, kKeptEnd, number) < 0) break;
    if (link(file.c_str(), NativePath{kept}.c_str()) != 0) {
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
  return log.error(QEB_RESULT_SYS_FILE_WRITE_FAILED, "No name is left to keep %s aside, and it is left as it is.\n",
                   kStoragePath);
}

pal::StoredState pal::secureStorageState() {
  const NativePath path{kStoragePath};
  struct stat file {};
  if (lstat(path.c_str(), &file) != 0) return errno == ENOENT ? StoredState::kAbsent : StoredState::kUnknown;
  return S_ISREG(file.st_mode) && file.st_size == 0 ? StoredState::kEmpty : StoredState::kPresent;
}
