// Hand-made bytes in, datalog text out.
#pragma once

#include <sys/resource.h>

#include <csignal>

#include "joxSensorTest/scriptEngine/scriptContext.h"
#include "tests/support/hostTest.h"

namespace test {

inline ByteVector operator+(ByteVector left, const ByteVector& right) {
  left.insert(left.end(), right.begin(), right.end());
  return left;
}

inline ByteVector words(const std::vector<uint32_t>& values) {
  ByteVector bytes(values.size() * 4);
  pal::ByteWriter out{bytes};
  for (const uint32_t value : values) out.u32(value);
  return bytes;
}

// A text with its terminator, or padded to a size.
inline ByteVector text(std::string_view characters, size_t size = 0) {
  ByteVector bytes{characters.begin(), characters.end()};
  bytes.resize(size != 0 ? size : characters.size() + 1);
  return bytes;
}

// Shows `read` every prefix of the input, and the input with each byte in turn at its extremes. Each lies in a block of
// exactly its size, so that the sanitizer sees a read past it.
void forEachDamaged(const ByteVector& input, auto read) {
  for (size_t at = 1; at < input.size(); ++at) {
    read(ByteVector{input.begin(), input.begin() + at});
    for (const uint8_t value : {0x00, 0xFF}) {
      ByteVector changed = input;
      changed[at] = value;
      read(changed);
    }
  }
}

// While it lives, no file of the process grows past the size given: a write beyond it fails as on a full disk.
class FullDisk {
 public:
  explicit FullDisk(rlim_t bytes) : handler_{std::signal(SIGXFSZ, SIG_IGN)} {
    getrlimit(RLIMIT_FSIZE, &unlimited_);
    const rlimit full{bytes, unlimited_.rlim_max};
    setrlimit(RLIMIT_FSIZE, &full);
  }
  ~FullDisk() {
    setrlimit(RLIMIT_FSIZE, &unlimited_);
    std::signal(SIGXFSZ, handler_);
  }
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;

 private:
  rlimit unlimited_{};
  void (*handler_)(int);
};

class DatalogTest : public HostTest {
 protected:
  // What `write` adds to the datalog of `ctx`.
  std::string written(auto write) {
    ctx.datalog.emplace("/data/test.log");
    write();
    EXPECT_OK(ctx.datalog->commit());
    ctx.datalog.reset();
    return readFile("/data/test.log");
  }

  joxSnsrTestScriptCtx_t ctx{.datalogOptions = QEB_SNSR_TEST_LOG_LIMITS | QEB_SNSR_TEST_LOG_DATA_ONLY};
};

}  // namespace test
