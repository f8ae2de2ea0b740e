// Preloaded into joxctl. As soon as the library opens the sensor, the world that JOX_WORLD names arms the simulator's
// own faults:
//   chatter  every wait for a finger ends with nothing on the sensor, as for a wet finger or electrical noise
//   silence  the sensor stops answering once a finger lies on it in the middle of a capture
//   stuck    the fingerprint endpoint claims data however often it is read, from the first capture on
//   sticks   the same, once a finger lies on the sensor in the middle of a capture
//   copy     the pairing in the sensor's flash is kept in JOX_WORLD_FILE, and the sensor is left as it is
//   forget   the same, and the sensor forgets its owner, as one given up by another phone would
//   restore  that pairing is back in its flash, while the sensor keeps the owner that it has now
//   noise    a bit flips in each handshake message from the sensor, for JOX_WORLD_MS milliseconds from the first
//   static   every reply but a handshake's loses its last 9 bytes, for JOX_WORLD_MS milliseconds from the opening
//   unreadable  every read of the file JOX_WORLD_FILE (by its inode, as the run begins) fails with EIO, as a flash
//            sector gone bad fails it at every try, from the start of the run
//   threadless  every thread that the process starts once the sensor's node is open is refused with EAGAIN, as the
//            system refuses one to a process short of memory for its stack
//   moved    the folder JOX_WORLD_FILE is renamed to the same name with ".moved" added, and a symlink at its old name
//            leads to JOX_WORLD_TO, as its owner may do while the run goes on
// A world that cannot be made, such as a pairing restored into flash that has no host partition, ends the process with
// a message: thrown into the library, it would read as a node that failed to open.
#include <dlfcn.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "sim/deviceNode.h"
#include "sim/simulator.h"

namespace {

std::atomic<bool> gSilenced{false};
std::atomic<bool> gStuck{false};
std::atomic<bool> gMoved{false};
std::atomic<bool> gThreadless{false};

constexpr uint8_t kHostPartition = 1;
constexpr uint8_t kUnowned = 2;
constexpr uint8_t kErased = 0xFF;

void armTheWorld() {
  const char* world = std::getenv("JOX_WORLD");
  if (world == nullptr) return;
  if (std::string_view{world} == "threadless") gThreadless = true;
  if (std::string_view{world} == "chatter") sim::setFaults({.falseTriggers = sim::kForever});
  if (std::string_view{world} == "stuck") sim::setFaults({.stuckDataCount = 100});
  if (std::string_view{world} == "sticks") {
    sim::editReplies([](std::span<const uint8_t>, sim::Bytes&) {
      const sim::Status status = sim::status();
      if (status.capturing && status.fingerPresent && !gStuck.exchange(true)) sim::setFaults({.stuckDataCount = 100});
    });
  }
  if (std::string_view{world} == "silence") {
    sim::editReplies([](std::span<const uint8_t>, sim::Bytes&) {
      const sim::Status status = sim::status();
      if (status.capturing && status.fingerPresent && !gSilenced.exchange(true)) sim::setFaults({.silent = true});
    });
  }
  if (std::string_view{world} == "noise") {
    const char* length = std::getenv("JOX_WORLD_MS");
    const std::chrono::milliseconds lasts{length != nullptr ? std::atoi(length) : 0};
    static std::optional<std::chrono::steady_clock::time_point> began;
    sim::editWireReplies([lasts](std::span<const uint8_t> request, sim::Bytes& reply) {
      constexpr uint8_t kHandshake = 0x44;
      constexpr size_t kBareStatus = 16;  // or an alert
      if (request.empty() || request.front() != kHandshake || reply.size() <= kBareStatus) return;
      const auto now = std::chrono::steady_clock::now();
      if (!began) began = now;
      if (now - *began < lasts) reply[reply.size() / 2] ^= 0x10;
    });
  }
  if (std::string_view{world} == "static") {
    const char* length = std::getenv("JOX_WORLD_MS");
    const auto ends = std::chrono::steady_clock::now() + std::chrono::milliseconds{length ? std::atoi(length) : 0};
    sim::editWireReplies([ends](std::span<const uint8_t> request, sim::Bytes& reply) {
      constexpr uint8_t kHandshake = 0x44;
      constexpr size_t kCut = 9;
      const bool handshake = !request.empty() && request.front() == kHandshake;
      if (std::chrono::steady_clock::now() < ends && !handshake && reply.size() > kCut)
        reply.resize(reply.size() - kCut);
    });
  }
  const char* file = std::getenv("JOX_WORLD_FILE");
  if (std::string_view{world} == "moved" && file != nullptr && !gMoved.exchange(true)) {
    const char* to = std::getenv("JOX_WORLD_TO");
    const std::string moved = std::string{file} + ".moved";
    if (to == nullptr || std::rename(file, moved.c_str()) != 0 || symlink(to, file) != 0) {
      throw std::runtime_error{std::string{"cannot move "} + file};
    }
  }
  if ((std::string_view{world} == "copy" || std::string_view{world} == "forget") && file != nullptr) {
    const sim::Bytes pairing = sim::partition(kHostPartition);
    std::ofstream{file, std::ios::binary}.write(reinterpret_cast<const char*>(pairing.data()),
                                                static_cast<std::streamsize>(pairing.size()));
  }
  if (std::string_view{world} == "forget" && file != nullptr) sim::setSecurityState(kUnowned);
  if (std::string_view{world} == "restore" && file != nullptr) {
    std::ifstream in{file, std::ios::binary};
    sim::Bytes pairing{std::istreambuf_iterator<char>{in}, {}};
    // Erased flash reads as 0xFF, and the partition that the present owner's pairing formatted may be smaller.
    while (!pairing.empty() && pairing.back() == kErased) pairing.pop_back();
    sim::setPartition(kHostPartition, pairing);
  }
}

// The file that never reads, in the world of that name.
struct Unreadable {
  bool active = false;
  dev_t device = 0;
  ino_t inode = 0;
};

const Unreadable& unreadable() {
  static const Unreadable file = [] {
    Unreadable found;
    const char* world = std::getenv("JOX_WORLD");
    const char* path = std::getenv("JOX_WORLD_FILE");
    struct stat status {};
    if (world == nullptr || std::string_view{world} != "unreadable" || path == nullptr || stat(path, &status) != 0) {
      return found;
    }
    return Unreadable{true, status.st_dev, status.st_ino};
  }();
  return file;
}

bool neverReads(int fd) {
  const Unreadable& file = unreadable();
  struct stat status {};
  if (!file.active || fstat(fd, &status) != 0 || status.st_dev != file.device || status.st_ino != file.inode) {
    return false;
  }
  errno = EIO;
  return true;
}

template <typename Function>
Function real(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

// The library's reads and joxctl's own, which reach the C library under these names whatever the offset's width.
extern "C" [[gnu::visibility("default")]] ssize_t readShim(int fd, void* buffer, size_t count) __asm__("read");
extern "C" [[gnu::visibility("default")]] ssize_t preadShim(int fd, void* buffer, size_t count,
                                                            __off_t offset) __asm__("pread");
extern "C" [[gnu::visibility("default")]] ssize_t pread64Shim(int fd, void* buffer, size_t count,
                                                              __off64_t offset) __asm__("pread64");

ssize_t readShim(int fd, void* buffer, size_t count) {
  static const auto realRead = real<ssize_t (*)(int, void*, size_t)>("read");
  return neverReads(fd) ? -1 : realRead(fd, buffer, count);
}
ssize_t preadShim(int fd, void* buffer, size_t count, __off_t offset) {
  static const auto realPread = real<ssize_t (*)(int, void*, size_t, __off_t)>("pread");
  return neverReads(fd) ? -1 : realPread(fd, buffer, count, offset);
}
ssize_t pread64Shim(int fd, void* buffer, size_t count, __off64_t offset) {
  static const auto realPread = real<ssize_t (*)(int, void*, size_t, __off64_t)>("pread64");
  return neverReads(fd) ? -1 : realPread(fd, buffer, count, offset);
}

extern "C" [[gnu::visibility("default")]] int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                                                             void* (*start)(void*), void* argument) {
  static const auto realCreate =
      real<int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)>("pthread_create");
  return gThreadless ? EAGAIN : realCreate(thread, attributes, start, argument);
}

int sim::node::open(const char* path) {
  static auto* const opened = reinterpret_cast<int (*)(const char*)>(dlsym(RTLD_NEXT, "_ZN3sim4node4openEPKc"));
  const int descriptor = opened(path);
  if (descriptor < 0) return descriptor;
  try {
    armTheWorld();
  } catch (const std::exception& failure) {
    static_cast<void>(std::fprintf(stderr, "faultyWorld: the world %s cannot be made: %s\n", std::getenv("JOX_WORLD"),
                                   failure.what()));
    std::_Exit(EXIT_FAILURE);
  }
  return descriptor;
}
