#include "pal/os/palFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "pal/os/palOwnFile.h"
#include "pal/os/palRetry.h"
#include "pal/palPort.h"

using pal::Reached;

namespace {

int syncOpened(const char* path, int flags) {
  const int fd = pal::retryInterrupted([&] { return open(path, flags | O_CLOEXEC); });
  if (fd < 0) return -1;
  const int synced = pal::retryInterrupted([&] { return fsync(fd); });
  close(fd);
  return synced;
}

int printTo(FILE* file, const char* format, va_list args) {
  if (file != nullptr && file != stdout) return std::vfprintf(file, format, args);
  char* text = nullptr;
  const int length = vasprintf(&text, format, args);
  if (length < 0) return length;
  palPortConsole(text);
  palRealFree(text);
  return length;
}

// The flags of open(2) that fopen would use for a mode, or -1 for a mode that it refuses.
int openFlagsOf(const char* mode) {
  const bool update = std::strchr(mode, '+') != nullptr;
  const int access = update ? O_RDWR : (mode[0] == 'r' ? O_RDONLY : O_WRONLY);
  switch (mode[0]) {
    case 'r': return access;
    case 'w': return access | O_CREAT | O_TRUNC;
    case 'a': return access | O_CREAT | O_APPEND;
    default: return -1;
  }
}

}  // namespace

// A rename is durable only once its directory is. Not every file system can do this, so it is best effort.
int pal::syncDirectoryOf(const char* path) {
  char directory[PATH_MAX];
  const char* slash = std::strrchr(path, '/');
  palSprintf(directory, sizeof directory, "%.*s.", slash != nullptr ? static_cast<int>(slash - path) + 1 : 0, path);
  return syncOpened(directory, O_RDONLY | O_DIRECTORY);
}

FILE* palFileOpen(const char* path, const char* mode) { return std::fopen(Reached{path}.c_str(), mode); }

FILE* pal::openPrivate(const char* path, const char* mode) {
  const int flags = openFlagsOf(mode);
  if (flags < 0) {
    errno = EINVAL;
    return nullptr;
  }
  const Reached reached{path};
  const int fd = pal::retryInterrupted([&] { return open(reached.c_str(), flags | O_CLOEXEC, kOwnerOnly); });
  if (fd < 0) return nullptr;
  FILE* file = fdopen(fd, mode);
  if (file == nullptr) close(fd);
  return file;
}

bool pal::makePrivate(const char* path) { return chmod(Reached{path}.c_str(), kOwnerOnly) == 0; }

int pal::linkFile(const char* existing, const char* name) {
  const Reached from{existing};
  const Reached to{name};
  return pal::retryInterrupted([&] { return link(from.c_str(), to.c_str()); });
}
int pal::unlinkFile(const char* path) {
  const Reached reached{path};
  return pal::retryInterrupted([&] { return unlink(reached.c_str()); });
}
int pal::syncFile(const char* path) { return syncOpened(Reached{path}.c_str(), O_RDONLY); }
int pal::syncFolderOf(const char* path) { return syncDirectoryOf(Reached{path}.c_str()); }

bool pal::sameFile(const char* first, const char* second) {
  struct stat one {};
  struct stat other {};
  return statusOf(first, one) == 0 && statusOf(second, other) == 0 && one.st_dev == other.st_dev &&
         one.st_ino == other.st_ino;
}

bool pal::isFile(const char* path) {
  struct stat status {};
  return statusOf(path, status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode);
}

int palFileClose(FILE* file) { return std::fclose(file); }

uint32_t palFileRead(void* buffer, uint32_t size, uint32_t count, FILE* file) {
  return static_cast<uint32_t>(std::fread(buffer, size, count, file));
}

uint32_t palFileWrite(const void* buffer, uint32_t size, uint32_t count, FILE* file) {
  return size != 0 && count != 0 ? static_cast<uint32_t>(std::fwrite(buffer, size, count, file)) : 0;
}

int32_t palFileTell(FILE* file) {
  const off_t position = ftello(file);
  return position <= INT32_MAX ? static_cast<int32_t>(position) : -1;
}

int palFFlush(FILE* file) { return std::fflush(file); }
int palFileSeek(FILE* file, int32_t offset, int whence) { return std::fseek(file, offset, whence); }
char* palAsciiFileGets(char* buffer, int size, FILE* file) { return std::fgets(buffer, size, file); }
int palFileRemove(const char* path) { return std::remove(Reached{path}.c_str()); }
int palFileAccess(const char* path, int mode) { return access(Reached{path}.c_str(), mode); }

int palFileRename(const char* oldPath, const char* newPath) {
  const Reached from{oldPath};
  const Reached to{newPath};
  return pal::retryInterrupted([&] { return std::rename(from.c_str(), to.c_str()); });
}

int palFprintf(FILE* file, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int length = printTo(file != stderr ? file : nullptr, format, args);
  va_end(args);
  return length;
}

int palAsciiFprintf(FILE* file, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int length = printTo(file, format, args);
  va_end(args);
  return length;
}

int palFscanf(FILE* file, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int count = std::vfscanf(file != nullptr ? file : stdin, format, args);
  va_end(args);
  return count;
}
