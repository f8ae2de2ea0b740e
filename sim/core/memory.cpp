#include "sim/core/memory.h"

#include "sim/files/ownFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <utility>

namespace sim {
namespace {

constexpr std::string_view kMagic = "QSIM1";

void writeCounted(Writer& out, View bytes) { out.u32(bytes.size()).bytes(bytes); }
Bytes readCounted(Reader& in) { return copyOf(in.bytes(in.u32())); }

// The state holds the unit's keys, and so does each draft of it.
constexpr mode_t kOwnerOnly = 0600;
constexpr std::string_view kDraftEnd = ".new";

bool lockNow(int fd) {
  int locked = 0;
  do {
    locked = flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  return locked == 0;
}

bool sameFile(const struct stat& one, const struct stat& other) {
  return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// A file of the unit's state in the making. Its saver holds a lock on it until it has been renamed, so that a draft
// which can be locked is one that a kill left behind.
class Draft {
 public:
  explicit Draft(const std::string& path) {
    static std::atomic<uint32_t> drafts = 0;
    for (int attempt = 0; attempt < 3 && fd_ < 0; ++attempt) {
      name_ = path + "." + std::to_string(getpid()) + "." + std::to_string(++drafts) + std::string{kDraftEnd};
      fd_ = open(reached(name_).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kOwnerOnly);
      struct stat draft {};
      // Another save may have taken it for abandoned in the moment before the lock, and removed it.
      if (fd_ >= 0 && !(lockNow(fd_) && fstat(fd_, &draft) == 0 && draft.st_nlink > 0)) close(std::exchange(fd_, -1));
    }
  }
  ~Draft() {
    if (fd_ >= 0) close(fd_);
  }
  Draft(const Draft&) = delete;
  Draft& operator=(const Draft&) = delete;

  const std::string& name() const { return name_; }

  bool write(View bytes) const {
    if (fd_ < 0) return false;
    for (size_t done = 0; done < bytes.size();) {
      const ssize_t written = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return false;
      done += static_cast<size_t>(written);
    }
    return true;
  }

 private:
  std::string name_;
  int fd_ = -1;
};

bool isDraftOf(std::string_view name, std::string_view file) {
  return name.size() > file.size() + kDraftEnd.size() && name.starts_with(file) && name[file.size()] == '.' &&
         name.ends_with(kDraftEnd);
}

// The unit's state is its flash, which never holds more than this.
constexpr size_t kStateBound = 4 * 1024 * 1024;

// Only what was locked goes: the name may have been renamed over the state, or given to a new draft. Anything but a
// regular file at a draft's name is not a save's, and stays.
void removeIfAbandoned(const std::filesystem::path& draft) {
  const OwnFile file{draft.c_str(), O_RDONLY};
  if (file.fd() < 0) return;
  struct stat locked {};
  struct stat named {};
  if (lockNow(file.fd()) && fstat(file.fd(), &locked) == 0 && lstat(reached(draft).c_str(), &named) == 0 &&
      sameFile(locked, named)) {
    unlink(reached(draft).c_str());
  }
}

void removeAbandonedDrafts(const std::string& path) {
  const std::filesystem::path file{path};
  std::error_code error;
  const std::filesystem::directory_iterator folder{file.has_parent_path() ? reached(file.parent_path()) : ".", error};
  if (error) return;
  for (const auto& entry : folder) {
    if (isDraftOf(entry.path().filename().string(), file.filename().string())) removeIfAbandoned(entry.path());
  }
}

}  // namespace

Partition Partition::readEntry(Reader& in) {
  return {.id = in.u8(), .type = in.u8(), .access = in.u16(), .offset = in.u32(), .size = in.u32()};
}

void Partition::writeEntry(Writer& out) const { out.u8(id).u8(type).u16(access).u32(offset).u32(size); }

Bytes Partition::read(uint32_t start, uint32_t count) const {
  const View from = View{written}.subspan(std::min<size_t>(start, written.size()));
  return Writer{}.bytes(from.first(std::min<size_t>(count, from.size()))).padTo(count, kErased).take();
}

void Partition::write(uint32_t start, View data) {
  written.resize(std::max(written.size(), start + data.size()), kErased);
  std::ranges::copy(data, written.data() + start);
}

std::vector<Partition> defaultPartitions() {
  return {{kHostPartition, 4, 7, 0x1000, 0x1000},
          {kExtensionPartition, 1, 2, 0x2000, 0x3E000},
          {5, 5, 3, 0x40000, 0x8000},
          {6, 6, 3, 0x48000, 0x8000},
          {4, 3, 5, 0x50000, 0x30000}};
}

Partition* Memory::partition(uint8_t id) {
  const auto found = std::ranges::find(partitions, id, &Partition::id);
  return found == partitions.end() ? nullptr : &*found;
}

std::optional<Memory> loadMemory(const std::string& path) {
  removeAbandonedDrafts(path);
  // The state is the unit's own: a symlink at its name is not followed, and like a FIFO, a folder or another user's
  // file it is not used.
  const OwnFile file{path.c_str(), O_RDONLY, OwnFile::Privacy::kOwnerOnly};
  if (file.foreign() != nullptr) throw std::runtime_error{file.refusal()};
  const auto content = file.read(kStateBound);
  if (!content) return std::nullopt;

  Reader in{viewOf(*content)};
  const bool ours = in.accept(kMagic);
  Memory memory;
  memory.securityState = in.u8();
  memory.extensionVerified = in.u8() != 0;
  memory.startsInBootLoader = in.u8() != 0;
  memory.hasAreaBaseline = in.u8() != 0;
  memory.firmwareBuild = in.u32();
  memory.touchNumber = in.u32();
  memory.psk = readCounted(in);
  memory.hostCertificate = readCounted(in);
  memory.configurationVersion = readCounted(in);
  memory.partitions.resize(in.u8());
  for (Partition& partition : memory.partitions) {
    partition = Partition::readEntry(in);
    partition.written = readCounted(in);
  }
  if (!ours || !in.done()) throw std::runtime_error{path + " is damaged"};
  return memory;
}

void saveMemory(const Memory& memory, const std::string& path) {
  Writer out;
  out.text(kMagic).u8(memory.securityState).u8(memory.extensionVerified).u8(memory.startsInBootLoader);
  out.u8(memory.hasAreaBaseline).u32(memory.firmwareBuild).u32(memory.touchNumber);
  writeCounted(out, memory.psk);
  writeCounted(out, memory.hostCertificate);
  writeCounted(out, memory.configurationVersion);
  out.u8(memory.partitions.size());
  for (const Partition& partition : memory.partitions) {
    partition.writeEntry(out);
    writeCounted(out, partition.written);
  }

  // Another run on the same root may save at the same moment, so each draft has a name of its own; the rename replaces
  // the file in one step, and the last one wins.
  if (reached(path).empty()) throw std::runtime_error{unreachedRefusal(path)};
  removeAbandonedDrafts(path);
  const Draft draft{path};
  if (!draft.write(out.view()) || std::rename(reached(draft.name()).c_str(), reached(path).c_str()) != 0) {
    std::remove(reached(draft.name()).c_str());
    throw std::runtime_error{"cannot write " + path};
  }
}

}  // namespace sim
