// The bytes of a database file as the flash gives them, read once and whole, with the places that no read would give.
#pragma once

#include "pal/debug/palTrace.h"
#include "pal/os/palBytes.h"
#include "pal/os/palOwners.h"

namespace qebStg {

class FileImage {
 public:
  // The unit in which reads fail: the smallest page that a database file can have.
  static constexpr uint32_t kSector = 512;

  // Reads the whole file at `path`. A read that fails is tried again a few times; the sectors that fail every time
  // read as zeros and are noted. Fails only when the file cannot be opened, measured or held in memory.
  qebResult_t load(pal::Log& log, const char* path);

  pal::Bytes bytes() const { return bytes_.span(); }
  // Whether every byte of the range was read.
  bool readable(uint64_t offset, uint64_t size) const;
  uint32_t unreadableSectors() const { return unreadable_; }

 private:
  qebResult_t readChunk(int fd, uint64_t offset, uint32_t size);

  pal::Buffer<> bytes_;
  pal::Buffer<> failed_;  // one flag per sector
  uint32_t unreadable_ = 0;
};

}  // namespace qebStg
