/*
 * Puts its own pread and pread64 in front of the C library's, so that reads of one chosen file can
 * fail or return altered bytes. Each call asks outcomeOf() what is to happen, then either reports
 * EIO or goes on to the real function, and turnOver() changes the bytes afterwards if need be.
 * FailingReads fills the one global fault and its destructor clears it, so two cannot be in force
 * at once.
 */
#include "tests/support/readFaults/readFaults.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>

#include "tests/support/hostTest.h"

namespace {

// The C library's two entry points, by their symbols, whatever the program's own off_t is.
using Offset = __off_t;
using Offset64 = __off64_t;
template <typename Position>
using Pread = ssize_t (*)(int fd, void* buffer, size_t count, Position offset);

// FailingReads fills the first eight fields by position, so their order matters; the last two
// start at 0.
struct Fault {
  bool active = false;
  dev_t device = 0;
  ino_t inode = 0;
  int64_t from = 0;
  int64_t to = 0;
  int failures = 0;
  bool turnedOver = false;
  uint8_t bits = 0xFF;
  int inARow = 0;  // failures since the last read that worked
  int64_t failed = 0;
};

std::mutex gMutex;
Fault gFault;

// The C library's functions, found at the first call.
std::atomic<Pread<Offset>> gRealPread{nullptr};
std::atomic<Pread<Offset64>> gRealPread64{nullptr};

enum class Outcome { kWorks, kFails, kTurnedOver };

// What becomes of this read. A read that the fault lets through ends its run of failures.
Outcome outcomeOf(int fd, size_t count, int64_t offset) {
  const std::lock_guard lock{gMutex};
  if (!gFault.active) return Outcome::kWorks;
  struct stat status {};
  // Inode numbers are unique only within one file system, so the device is compared too.
  if (fstat(fd, &status) != 0 || status.st_dev != gFault.device || status.st_ino != gFault.inode) {
    return Outcome::kWorks;
  }
  const int64_t end = offset + static_cast<int64_t>(count);
  // The range excludes its end: with 100 to 200, a read of bytes 0 to 99 passes and one that
  // includes byte 199 is struck.
  if (end <= gFault.from || offset >= gFault.to) return Outcome::kWorks;
  ++gFault.failed;
  if (gFault.turnedOver) return Outcome::kTurnedOver;
  // With failures = 2 the reads go fail, fail, work, and over again; a negative number skips this,
  // so they fail for good.
  if (gFault.failures >= 0 && gFault.inARow >= gFault.failures) {
    --gFault.failed;
    gFault.inARow = 0;
    return Outcome::kWorks;
  }
  ++gFault.inARow;
  return Outcome::kFails;
}

void turnOver(void* buffer, ssize_t got, int64_t offset) {
  const std::lock_guard lock{gMutex};
  auto* bytes = static_cast<uint8_t*>(buffer);
  // Stays within the bytes actually read. If the fault has been cleared since outcomeOf(), from
  // and to are 0 and nothing is changed.
  for (int64_t at = std::max(offset, gFault.from); at < std::min(offset + got, gFault.to); ++at) {
    bytes[at - offset] = static_cast<uint8_t>(bytes[at - offset] ^ gFault.bits);
  }
}

template <typename Position>
ssize_t faultyRead(std::atomic<Pread<Position>>& real, const char* name, int fd, void* buffer, size_t count,
                   Position offset) {
  const Outcome outcome = outcomeOf(fd, count, offset);
  if (outcome == Outcome::kFails) {
    errno = EIO;
    return -1;
  }
  // RTLD_NEXT looks past this program's own definition; otherwise the shim would find and call
  // itself.
  if (real.load() == nullptr) real = reinterpret_cast<Pread<Position>>(dlsym(RTLD_NEXT, name));
  const ssize_t got = real.load()(fd, buffer, count, offset);
  if (outcome == Outcome::kTurnedOver && got > 0) turnOver(buffer, got, offset);
  return got;
}

}  // namespace

// Named by their symbols, so that neither clashes with the declarations of <unistd.h>, and seen from outside the
// program.
extern "C" [[gnu::visibility("default")]] ssize_t preadShim(int fd, void* buffer, size_t count,
                                                            Offset offset) __asm__("pread");
extern "C" [[gnu::visibility("default")]] ssize_t pread64Shim(int fd, void* buffer, size_t count,
                                                              Offset64 offset) __asm__("pread64");

ssize_t preadShim(int fd, void* buffer, size_t count, Offset offset) {
  return faultyRead(gRealPread, "pread", fd, buffer, count, offset);
}
ssize_t pread64Shim(int fd, void* buffer, size_t count, Offset64 offset) {
  return faultyRead(gRealPread64, "pread64", fd, buffer, count, offset);
}

namespace test {

FailingReads::FailingReads(const ReadFault& fault) {
  struct stat status {};
  // Follows symbolic links, so the fault lies on the file behind the path, which must exist
  // already.
  EXPECT_EQ(stat(fault.path.c_str(), &status), 0) << "no file " << fault.path << " to fail";
  const std::lock_guard lock{gMutex};
  gFault = {true, status.st_dev, status.st_ino, fault.from, fault.to, fault.failures, fault.turnedOver, fault.bits};
}

FailingReads::~FailingReads() {
  const std::lock_guard lock{gMutex};
  gFault = {};
}

int64_t FailingReads::failed() const {
  const std::lock_guard lock{gMutex};
  return gFault.failed;
}

}  // namespace test
