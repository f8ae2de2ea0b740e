// Everything that a phone has and a Linux host lacks. port/device passes each call on; port/host stands in for it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

inline constexpr size_t PAL_PORT_PROPERTY_SIZE = 92;  // of a system property's value, with its terminator

extern "C" {

// The sensor's device node. These answer as the system calls do: -1 and errno on failure.
int palPortDeviceOpen(const char* path, int flags);
int palPortDeviceIoctl(int fd, uint32_t request, void* argument);
ssize_t palPortDeviceRead(int fd, void* data, size_t size);
ssize_t palPortDeviceWrite(int fd, const void* data, size_t size);
int palPortDeviceClose(int fd);

// Where the phone's `path` lies on this machine: path itself, or text in buffer (empty if it does not fit).
const char* palPortMapPath(const char* path, char* buffer, size_t size);
// The folder that a mapped path is reached from, held open by the port, with the rest of the path below it in
// `below`: where the port keeps the phone's files in a folder of its own, each name below it is opened from that one
// descriptor, and no rename of the way there after the port opened it changes what is reached. AT_FDCWD, with the
// path itself, for a path elsewhere, and on a phone, whose data folder is fixed.
int palPortPathFolder(const char* mappedPath, const char** below);
// The folder that holds the last name of a mapped path, and that name in `name`: where the port keeps the phone's
// files in a folder of its own, each folder on the way is opened from the one before without following a symlink,
// once, and held for the run, so that neither a rename nor a symlink put on the way later changes what is reached.
// -1 with errno where a name on the way is missing (ENOENT) or no folder (ENOTDIR), or the path leaves the port's
// folder or does not fit (ENAMETOOLONG). `*owned` is set where the folder could not be held and is the caller's to
// close. AT_FDCWD, with the path itself, for a path elsewhere, and on a phone, whose data folder is fixed.
int palPortReachFolder(const char* mappedPath, char* name, size_t size, int* owned);

// One line for the Android log, and text for the standard output. Neither may allocate through the library.
void palPortLog(int priority, const char* tag, const char* line);
void palPortConsole(const char* text);

// Around a fork, from the library's own handlers: the forking thread holds the port's locks, so that the child, which
// has only that thread, starts with them free. They are the innermost: nothing that the port does under them enters
// the library.
void palPortHoldForFork();
void palPortReleaseAfterFork(bool inChild);

// Reads a system property into PAL_PORT_PROPERTY_SIZE bytes and returns its length, 0 if it is absent.
int palPortPropertyGet(const char* name, char* value);
// Returns 0 on success.
int palPortPropertySet(const char* name, const char* value);

// The name under which palLoadLibrary finds SQLite.
const char* palPortSqliteLibrary();

int palPortSystem(const char* command);
void palPortSync();

// Sleeps once. Returns 0, or -1 with errno EINTR if a signal cut the sleep short.
int palPortSleep(uint32_t milliseconds);
// Reads the monotonic clock. Returns 0, or -1 and errno.
int palPortTickCount(uint32_t* milliseconds);
}
