#include "fuzz/support/target.h"

#include <cstdio>
#include <cstdlib>
#include <numeric>

#include "pal/crypto/palSecureWrap.h"
#include "pal/debug/palTrace.h"
#include "pal/os/palOwners.h"
#include "pal/palPort.h"

namespace {

// Errors and warnings: their formats take outside values too.
constexpr uint32_t kLogLevel = 3;

class AbortOnFailure : public testing::EmptyTestEventListener {
  void OnTestPartResult(const testing::TestPartResult& result) override {
    if (result.failed()) std::abort();
  }
};

void setUp() {
  testing::UnitTest::GetInstance()->listeners().Append(new AbortOnFailure);
  DbgInit(&gPalDbg, "fuzz", nullptr, 0, DBG_DEFAULT_FLAGS, DBG_ALL_SYSTEMS);
}

}  // namespace

extern "C" decltype(palPortLog) __real_palPortLog;

extern "C" void __wrap_palPortLog(int priority, const char* tag, const char* line) {
  static const bool shown = std::getenv("JOX_FUZZ_LOG") != nullptr;
  if (shown) std::fputs(line, stderr);
  for (const char* complaint : {"No matching address found", "guard value incorrect"}) {
    if (std::strstr(line, complaint) != nullptr) ADD_FAILURE() << line;
  }
  __real_palPortLog(priority, tag, line);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  [[maybe_unused]] static const bool once = (setUp(), true);
  DbgSetLogLevel(kLogLevel);
  fuzz::run({data, size});
  return 0;
}

void fuzz::readAll(const void* data, uint64_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  [[maybe_unused]] const volatile uint32_t sum = std::accumulate(bytes, bytes + size, 0U);
}

test::ByteVector fuzz::take(const qebBlobData_s& blob) {
  const auto owned = pal::Buffer<>::adopt(blob.pData, blob.pData != nullptr ? blob.length : 0);
  return {owned.begin(), owned.end()};
}

test::ByteVector fuzz::wrap(pal::Bytes plain) {
  return fetch([&](qebBlobData_s* out) { return palSecureWrap(In{plain}, out, nullptr, nullptr, 0); });
}

test::ByteVector fuzz::unwrap(pal::Bytes wrapped) {
  return fetch([&](qebBlobData_s* out) { return palSecureUnwrap(In{wrapped}, out, nullptr, nullptr, 0); });
}
