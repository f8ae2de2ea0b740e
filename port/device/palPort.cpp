// The port on a phone.
#include "pal/palPort.h"

#include <android/log.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

// The C library's property calls, which no header outside a phone's toolchain declares.
extern "C" {
int __system_property_get(const char* name, char* value);
int __system_property_set(const char* name, const char* value);
}

int palPortDeviceOpen(const char* path, int flags) { return open(path, flags); }
int palPortDeviceIoctl(int fd, uint32_t request, void* argument) { return ioctl(fd, request, argument); }
ssize_t palPortDeviceRead(int fd, void* data, size_t size) { return read(fd, data, size); }
ssize_t palPortDeviceWrite(int fd, const void* data, size_t size) { return write(fd, data, size); }
int palPortDeviceClose(int fd) { return close(fd); }

const char* palPortMapPath(const char* path, char*, size_t) { return path; }

int palPortPathFolder(const char* mappedPath, const char** below) {
  *below = mappedPath;
  return AT_FDCWD;
}

int palPortReachFolder(const char* mappedPath, char* name, size_t size, int* owned) {
  *owned = 0;
  if (static_cast<size_t>(std::snprintf(name, size, "%s", mappedPath)) >= size) {
    errno = ENAMETOOLONG;
    return -1;
  }
  return AT_FDCWD;
}

void palPortLog(int priority, const char* tag, const char* line) { __android_log_print(priority, tag, "%s", line); }

void palPortConsole(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

// The phone's log and standard output keep no lock of the port's.
void palPortHoldForFork() {}
void palPortReleaseAfterFork(bool) {}

int palPortPropertyGet(const char* name, char* value) { return __system_property_get(name, value); }
int palPortPropertySet(const char* name, const char* value) { return __system_property_set(name, value); }

const char* palPortSqliteLibrary() { return "libsqlite.so"; }

int palPortSystem(const char* command) { return std::system(command); }
void palPortSync() { sync(); }

int palPortSleep(uint32_t milliseconds) {
  timeval duration{static_cast<time_t>(milliseconds / 1000), static_cast<suseconds_t>(milliseconds % 1000 * 1000)};
  return select(0, nullptr, nullptr, nullptr, &duration);
}

int palPortTickCount(uint32_t* milliseconds) {
  timespec now;
  if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return -1;
  *milliseconds = static_cast<uint32_t>(now.tv_sec) * 1000 + static_cast<uint32_t>(now.tv_nsec / 1'000'000);
  return 0;
}
