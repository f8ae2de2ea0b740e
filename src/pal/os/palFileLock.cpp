#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "pal/os/palFile.h"
#include "pal/os/palTime.h"
#include "pal/palPort.h"

namespace {

// Takes the lock, waiting at most the time given. A holder lets go within milliseconds but for a long piece of work,
// so the polls start fast and slow down. False with errno, ETIMEDOUT for a holder that never let go.
bool lockWithin(int fd, uint32_t waitMs) {
  constexpr uint32_t kLongestPollMs = 50;
  const pal::Stopwatch waiting;
  for (uint32_t pollMs = 1;; pollMs = std::min(pollMs * 2, kLongestPollMs)) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (waiting.elapsedMs() >= waitMs) {
      errno = ETIMEDOUT;
      return false;
    }
    palPortSleep(pollMs);  // not a point at which a thread may be ended: the open is half done
  }
}

}  // namespace

pal::FileLock::FileLock(const char* path, uint32_t waitMs) : fd_{OwnFile{path, O_RDWR | O_CREAT}.release()} {
  if (fd_ >= 0 && !lockWithin(fd_, waitMs)) {
    const int error = errno;
    close(std::exchange(fd_, -1));
    errno = error;
  }
}

pal::FileLock::~FileLock() {
  if (fd_ >= 0) close(fd_);  // which releases the lock
}
