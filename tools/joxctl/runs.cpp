#include "tools/joxctl/runs.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "sim/files/ownFile.h"
#include "sim/models.h"
#include "tools/joxctl/options.h"
#include "tools/joxctl/userName.h"

namespace fs = std::filesystem;

namespace joxctl {
namespace {

constexpr char kLockName[] = "joxctl.lock";

// Byte 0 of the lock file is the start-up's. Each live run holds a byte of its own past it, at its pid, so that a run
// whose process is gone is told from one that lives, also when another process has taken its pid since. Past the
// highest pid that Linux hands out, an enrollment holds the bytes of its user's keys; two users who share one only wait
// for each other.
constexpr off_t kStartUpByte = 0;
constexpr off_t kFirstRunByte = 1;
constexpr off_t kFirstEnrollmentByte = kFirstRunByte + (off_t{1} << 22);
constexpr uint32_t kEnrollmentBytes = 1U << 20;

constexpr std::string_view kScenePrefix = "scene-";
constexpr std::string_view kSceneSuffix = ".conf";
constexpr std::string_view kDraftSuffix = ".new";

// The files that a run writes through a draft, besides its scene.
constexpr std::string_view kDrafted[] = {sim::kConfigFileName, "QuillmarPersistentData"};

// A request for one byte of the lock file.
struct flock byteOf(off_t byte, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = 1;
  return lock;
}

bool setLock(int file, off_t byte, short type) {
  struct flock lock = byteOf(byte, type);
  while (fcntl(file, F_SETLKW, &lock) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

std::optional<pid_t> pidIn(std::string_view digits) {
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(digits.begin(), digits.end(), pid);
  if (error != std::errc{} || end != digits.end() || pid <= 0) return std::nullopt;
  return pid;
}

std::optional<pid_t> sceneOwner(std::string_view name) {
  if (!name.starts_with(kScenePrefix) || !name.ends_with(kSceneSuffix)) return std::nullopt;
  return pidIn(name.substr(kScenePrefix.size(), name.size() - kScenePrefix.size() - kSceneSuffix.size()));
}

// "NAME.PID.new", where NAME is a file that runs write through drafts.
std::optional<pid_t> draftOwner(std::string_view name) {
  if (!name.ends_with(kDraftSuffix)) return std::nullopt;
  name.remove_suffix(kDraftSuffix.size());
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view drafted = name.substr(0, dot);
  if (!sceneOwner(drafted) && std::ranges::find(kDrafted, drafted) == std::end(kDrafted)) return std::nullopt;
  return pidIn(name.substr(dot + 1));
}

// The run that the file belongs to, if it is a scene or a draft of a run.
std::optional<pid_t> ownerOf(std::string_view name) {
  const std::optional<pid_t> owner = draftOwner(name);
  return owner ? owner : sceneOwner(name);
}

}  // namespace

fs::path Runs::scenePath(const fs::path& root) {
  return root / (std::string{kScenePrefix} + std::to_string(getpid()) + std::string{kSceneSuffix});
}

bool Runs::keeps(std::string_view name) { return name == kLockName || ownerOf(name).has_value(); }

fs::path Runs::draftPath(const fs::path& path) {
  fs::path draft = path;
  return draft += "." + std::to_string(getpid()) + std::string{kDraftSuffix};
}

Runs::Runs(const fs::path& root) : root_{root}, file_{-1} {
  sim::OwnFile lock{(root / kLockName).c_str(), O_RDWR | O_CREAT, sim::OwnFile::Privacy::kOwnerOnly};
  if (lock.foreign() != nullptr) throw Failure{lock.refusal() + ": it cannot be locked"};
  file_ = lock.release();
  if (file_ < 0 || !setLock(file_, kFirstRunByte + getpid(), F_WRLCK)) {
    const int error = errno;
    if (file_ >= 0) close(file_);
    throw Failure{"cannot lock " + (root / kLockName).string() + " (" + std::strerror(error) + ")"};
  }
}

Runs::~Runs() { close(file_); }

// Takes the byte that `what` holds, waiting for another run that holds it. A start-up takes a second or two, and an
// enrollment as long as its touches; one that another process holds for longer may never end, as where that process
// was stopped, so the wait says who holds it, and goes on.
void takeByte(int file, off_t byte, const std::string& what, const fs::path& root) {
  constexpr auto kQuietWait = std::chrono::seconds{3};
  constexpr auto kPoll = std::chrono::milliseconds{20};
  const auto start = std::chrono::steady_clock::now();
  for (struct flock lock = byteOf(byte, F_WRLCK); fcntl(file, F_SETLK, &lock) != 0;) {
    if (errno != EACCES && errno != EAGAIN && errno != EINTR)
      throw Failure{"cannot wait for " + what + " of another run"};
    if (std::chrono::steady_clock::now() - start < kQuietWait) {
      std::this_thread::sleep_for(kPoll);
      continue;
    }
    struct flock holder = byteOf(byte, F_WRLCK);
    if (fcntl(file, F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK) {
      std::fprintf(stderr, "joxctl: waiting for %s that process %d holds on %s\n", what.c_str(), holder.l_pid,
                   printedLine(root.string()).c_str());
    }
    if (!setLock(file, byte, F_WRLCK)) throw Failure{"cannot wait for " + what + " of another run"};
    break;
  }
}

// The byte of a key: FNV-1a over it.
off_t enrollmentByte(std::string_view key) {
  constexpr uint32_t kOffsetBasis = 2166136261U;
  constexpr uint32_t kPrime = 16777619U;
  uint32_t hash = kOffsetBasis;
  const auto mix = [&hash](unsigned char byte) { hash = (hash ^ byte) * kPrime; };
  for (const char c : key) mix(static_cast<unsigned char>(c));
  return kFirstEnrollmentByte + hash % kEnrollmentBytes;
}

Runs::Turn::Turn(const Runs& runs) : file_{runs.file_} { takeByte(file_, kStartUpByte, "the start-up", runs.root_); }

Runs::Turn::~Turn() { setLock(file_, kStartUpByte, F_UNLCK); }

// The bytes are taken in their order, so that two runs that want some of the same ones never wait for each other.
Runs::Enrollment::Enrollment(const Runs& runs, const std::vector<std::string>& keys, const std::string& user)
    : file_{runs.file_} {
  for (const std::string& key : keys) bytes_.push_back(enrollmentByte(key));
  std::ranges::sort(bytes_);
  bytes_.erase(std::ranges::unique(bytes_).begin(), bytes_.end());
  // Names share the bytes, so the holder may be enrolling another user.
  const std::string what =
      "an enrollment (of " + user + ", of a user whose name looks like it, or of one whose name shares its lock)";
  for (size_t taken = 0; taken < bytes_.size(); ++taken) {
    try {
      takeByte(file_, bytes_[taken], what, runs.root_);
    } catch (...) {
      for (size_t i = 0; i < taken; ++i) setLock(file_, bytes_[i], F_UNLCK);
      throw;
    }
  }
}

Runs::Enrollment::~Enrollment() {
  for (const off_t byte : bytes_) setLock(file_, byte, F_UNLCK);
}

// A process never meets its own locks, so its own pid is left out: what an earlier run of that pid left is replaced.
bool Runs::isLive(pid_t run) const {
  if (run == getpid()) return true;
  struct flock probe = byteOf(kFirstRunByte + run, F_WRLCK);
  return fcntl(file_, F_GETLK, &probe) != 0 || probe.l_type != F_UNLCK;
}

void Runs::sweep() const {
  for (const fs::path& folder : {root_, root_ / "data/quillmar"}) {
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator{sim::reached(folder), error}) {
      const std::optional<pid_t> owner = ownerOf(entry.path().filename().native());
      if (owner && !isLive(*owner)) fs::remove(entry.path(), error);
    }
  }
}

}  // namespace joxctl
