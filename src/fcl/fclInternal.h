// What the BMP and the BQS code share.
#pragma once

#include "fcl/fclFile.h"
#include "pal/debug/palTrace.h"
#include "pal/os/palBytes.h"
#include "pal/os/palFile.h"

namespace fcl {

// Never initialized, and so silent unless a debugger sets its flags.
inline constinit DbgInfo_t gFclDbg{};
inline constexpr pal::TraceSystem kSystemFiles{&gFclDbg, 0x1};

// True if all of the bytes were transferred.
[[nodiscard]] bool readAll(FILE* file, pal::MutableBytes bytes);
[[nodiscard]] bool writeAll(FILE* file, pal::Bytes bytes);

// Seeking flushes, so on a file that is being written it can fail like a write.
[[nodiscard]] bool seekTo(FILE* file, uint64_t offset);

// A full disk often shows only here, when the stream's buffer is written.
[[nodiscard]] bool closeWritten(pal::File& file);

// The 8-bit form of a path that was given in 16-bit units.
class NarrowPath {
 public:
  explicit NarrowPath(const uint16_t* path) : given_{path != nullptr} {
    if (given_) palUnicodeToAsciiString(path, text_, sizeof text_);
  }

  // Null for a null path.
  const char* c_str() const { return given_ ? text_ : nullptr; }

 private:
  bool given_;
  char text_[PAL_MAX_PATH] = {};
};

}  // namespace fcl
