// Reading a damaged file with the system's own calls, so that a failing flash is told from damaged bytes: a read that
// fails says nothing of what the file holds, and is tried again before its sectors are given up.
#include "qebStg/fileImage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "pal/os/palFile.h"
#include "qebStg/besideFiles.h"
#include "qebStg/storage.h"

namespace qebStg {

namespace {

constexpr uint32_t kChunk = 64 * 1024;  // read at once while the reads work
constexpr int kRetries = 3;             // after the first attempt

// Fills `to` from `offset`, trying a failed read again. False if it fails every time, or the file ends first.
bool readAt(int fd, uint64_t offset, pal::MutableBytes to) {
  for (int attempt = 0; attempt <= kRetries; ++attempt) {
    size_t done = 0;
    while (done < to.size()) {
      const ssize_t got = pread(fd, to.data() + done, to.size() - done, static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      done += static_cast<size_t>(got);
    }
    if (done == to.size()) return true;
  }
  return false;
}

}  // namespace

qebResult_t FileImage::load(pal::Log& log, const char* path) {
  // Opened as every file of the library's is, but through a symlink at the database's name, as SQLite opens it.
  const pal::OwnFile file{path, O_RDONLY, pal::OwnFile::Follow::kLink, keptNamesOf(path, path)};
  struct stat status {};
  if (!file || fstat(file.fd(), &status) != 0) {
    return log.error(kFailure, "Failed to read %s (%s)\n", path, pal::systemError());
  }
  const auto size = static_cast<uint64_t>(status.st_size);
  if (size == 0) return QEB_RESULT_OK;
  if (bytes_.allocate(size) != QEB_RESULT_OK || failed_.allocate((size + kSector - 1) / kSector) != QEB_RESULT_OK) {
    return log.outOfMemory();
  }
  unreadable_ = 0;
  for (uint64_t offset = 0; offset < size; offset += kChunk) {
    QEB_CHECK(readChunk(file.fd(), offset, static_cast<uint32_t>(std::min<uint64_t>(kChunk, size - offset))));
  }
  if (unreadable_ != 0) log.error("%u sectors of %s could not be read.\n", unreadable_, path);
  return QEB_RESULT_OK;
}

// A chunk that fails is read again sector by sector, so that one bad sector costs only its own bytes.
qebResult_t FileImage::readChunk(int fd, uint64_t offset, uint32_t size) {
  if (readAt(fd, offset, bytes_.span().subspan(offset, size))) return QEB_RESULT_OK;
  for (uint64_t at = offset; at < offset + size; at += kSector) {
    const auto length = static_cast<size_t>(std::min<uint64_t>(kSector, offset + size - at));
    const pal::MutableBytes sector = bytes_.span().subspan(at, length);
    if (readAt(fd, at, sector)) continue;
    std::ranges::fill(sector, uint8_t{0});
    failed_[at / kSector] = 1;
    ++unreadable_;
  }
  return QEB_RESULT_OK;
}

bool FileImage::readable(uint64_t offset, uint64_t size) const {
  if (offset > bytes_.size() || size > bytes_.size() - offset) return false;
  if (unreadable_ == 0 || size == 0) return true;
  for (uint64_t sector = offset / kSector; sector <= (offset + size - 1) / kSector; ++sector) {
    if (failed_[sector] != 0) return false;
  }
  return true;
}

}  // namespace qebStg
