// Reads that fail at the system call, as a failing flash memory fails them: pread and pread64 of one file end with
// EIO, or give wrong bytes. The shim is defined in the test program, so it stands in for them in every library that the
// program loads, SQLite included, and what a test meets is SQLite's own answer to the error.
#pragma once

#include <cstdint>
#include <string>

namespace test {

struct ReadFault {
  std::string path;  // the file, taken by its inode when the fault begins: a second name of it fails as well
  int64_t from = 0;  // the bytes whose reads fail: a read that touches any of them
  int64_t to = INT64_MAX;
  int failures = -1;        // each read fails this many times in a row and then works; -1 for ever
  bool turnedOver = false;  // instead, every read works but gives those bytes turned over, as worn cells would
  uint8_t bits = 0xFF;      // the bits of each byte that are turned over
};

// The fault holds while the object lives.
class FailingReads {
 public:
  explicit FailingReads(const ReadFault& fault);
  ~FailingReads();
  FailingReads(const FailingReads&) = delete;
  FailingReads& operator=(const FailingReads&) = delete;

  // The reads that the fault has failed, or whose bytes it turned over, so far.
  int64_t failed() const;
};

}  // namespace test
