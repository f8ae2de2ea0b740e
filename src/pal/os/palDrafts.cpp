#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "pal/os/palFile.h"
#include "pal/os/palOwnFile.h"

using pal::Purpose;

namespace {

constexpr char kDraftLetters[] = "XXXXXX";  // that mkostemp replaces
constexpr size_t kDraftEnd = sizeof pal::kDraftMark - 1 + sizeof kDraftLetters - 1;
// A draft that another process removed before its writer could lock it is made anew, and that rarely twice.
constexpr uint32_t kDraftAttempts = 3;

// The lock is ours once no other process holds it, but that one may have removed the draft meanwhile.
bool holdDraft(int fd) {
  struct stat draft {};
  return pal::lockFile(fd, LOCK_EX | LOCK_NB) && fstat(fd, &draft) == 0 && draft.st_nlink > 0;
}

// A draft's name is its file's name (any file's, if that is empty), the mark and mkostemp's six letters and digits.
bool isDraftOf(std::string_view entry, std::string_view file) {
  if (entry.size() <= kDraftEnd || (!file.empty() && entry.size() != file.size() + kDraftEnd)) return false;
  const std::string_view end = entry.substr(entry.size() - kDraftEnd);
  return entry.starts_with(file) && end.starts_with(pal::kDraftMark) &&
         std::ranges::all_of(end.substr(sizeof pal::kDraftMark - 1),
                             [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// The name may meanwhile have been renamed over the file, or given to a new draft; only what was locked goes.
// Anything but a regular file at a draft's name was not made by a writer, and is left where it is.
void removeIfAbandoned(int folder, const char* name, const char* shownAs, bool (*isAbandoned)(int fd)) {
  pal::Refused refused;
  const pal::Descriptor draft{pal::takeAt(folder, name, O_RDONLY, shownAs, refused, Purpose::kRemove)};
  pal::nameRefused(refused);
  if (!draft) return;
  struct stat locked {};
  struct stat named {};
  if (pal::lockFile(draft.get(), LOCK_EX | LOCK_NB) && (isAbandoned == nullptr || isAbandoned(draft.get())) &&
      fstat(draft.get(), &locked) == 0 && fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      locked.st_dev == named.st_dev && locked.st_ino == named.st_ino) {
    unlinkat(folder, name, 0);  // the name only: a draft that is a second name of a file leaves that file
  }
}

}  // namespace

bool pal::isDraftName(std::string_view entry, std::string_view file) { return isDraftOf(entry, file); }

bool pal::draftTemplate(const char* nativePath, char (&draft)[PATH_MAX]) {
  return palSprintf(draft, sizeof draft, "%s%s%s", nativePath, kDraftMark, kDraftLetters) >= 0;
}

namespace {

void removeDrafts(const char* folder, std::string_view file, std::string_view shownFolder,
                  bool (*isAbandoned)(int fd)) {
  const pal::Handle<DIR*, closedir> listing{pal::openListing(folder)};  // best effort, and no tracked memory
  if (!listing) return;
  char shownAs[PATH_MAX];
  while (const dirent* entry = readdir(listing.get())) {
    if (!isDraftOf(entry->d_name, file)) continue;
    palSprintf(shownAs, sizeof shownAs, "%.*s%s", static_cast<int>(shownFolder.size()), shownFolder.data(),
               entry->d_name);
    removeIfAbandoned(dirfd(listing.get()), entry->d_name, shownAs, isAbandoned);
  }
}

}  // namespace

void pal::removeAbandonedDraftsOf(const char* nativePath, bool (*isAbandoned)(int fd)) {
  const char* slash = std::strrchr(nativePath, '/');
  if (slash == nullptr) return;  // a mapped path is one from the top: one without a folder, unmapped, names none
  char folder[PATH_MAX];
  const int folderLength = static_cast<int>(slash - nativePath) + 1;
  palSprintf(folder, sizeof folder, "%.*s.", folderLength, nativePath);
  const std::string_view file = slash + 1;
  if (!file.empty()) removeDrafts(folder, file, {nativePath, static_cast<size_t>(folderLength)}, isAbandoned);
}

void pal::removeAbandonedDraftsIn(const char* folder) {
  const NativePath native{folder};
  char shown[PATH_MAX];
  palSprintf(shown, sizeof shown, "%s/", native.c_str());
  removeDrafts(native.c_str(), {}, shown, nullptr);
}

bool pal::lockFile(int fd, int how) {
  int locked = 0;
  do {
    locked = flock(fd, how);
  } while (locked != 0 && errno == EINTR);
  return locked == 0;
}

namespace pal {

AtomicFile::AtomicFile(const char* path) : path_{path} {
  removeAbandonedDrafts(path);
  if (!isOwnFolderOf(path)) return;
  // A name of its own, beside the file so that the rename stays on one file system: a writer in another process must
  // neither empty this one's draft nor rename it over the file half written. mkostemp gives only the owner access.
  for (uint32_t attempt = 0; attempt < kDraftAttempts && !stream_; ++attempt) {
    if (!draftTemplate(path_.c_str(), temporary_)) return;
    const int fd = mkostemp(temporary_, O_CLOEXEC);
    if (fd < 0) return;
    if (!holdDraft(fd)) {
      close(fd);  // another process took it for abandoned in the moment before the lock, and removes it
      continue;
    }
    stream_.reset(fdopen(fd, "w"));
    if (!stream_) {
      unlink(temporary_);
      close(fd);
    }
  }
}

AtomicFile::~AtomicFile() {
  if (stream_) unlink(temporary_);  // before the stream closes and lets go of the draft
}

qebResult_t AtomicFile::commit() {
  if (!stream_) return QEB_RESULT_SYS_FILE_OPEN_FAILED;
  // The rename comes before the close, which would let go of the draft while it still has its own name.
  const bool durable = std::fflush(stream()) == 0 && !std::ferror(stream()) && fsync(fileno(stream())) == 0;
  if (!durable || std::rename(temporary_, path_.c_str()) != 0) {
    unlink(temporary_);
    stream_.reset();
    return QEB_RESULT_SYS_FILE_WRITE_FAILED;
  }
  stream_.reset();  // the contents are durable by now, whatever the close says
  syncDirectoryOf(path_.c_str());
  return QEB_RESULT_OK;
}

void AtomicFile::removeAbandonedDrafts(const char* path) { removeAbandonedDraftsOf(NativePath{path}.c_str()); }

}  // namespace pal
