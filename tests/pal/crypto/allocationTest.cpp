#include "../byteVectors.h"
#include "pal/crypto/palEcc.h"
#include "pal/crypto/palRsa.h"
#include "pal/crypto/palSecureWrap.h"
#include "pal/crypto/primitives.h"
#include "pal/debug/palTrace.h"

#include <sys/wait.h>

using namespace test;

namespace {

qebResult_t wrapAndUnwrap() {
  ByteVector bytes(64);
  const qebBlobData_s in{10, bytes.data()};
  qebBlobData_s out = pal::blobOf(bytes);
  QEB_CHECK(palSecureWrap(&in, &out, nullptr, nullptr, 0));
  return palSecureUnwrap(&out, &out, nullptr, nullptr, 0);
}

qebResult_t makeKeys() {
  const ByteVector bytes = pattern(PAL_RSA_PRIVATE_KEY_BLOB_SIZE);
  pal::CryptoObject domain;
  pal::CryptoObject key;
  pal::CryptoObject other;
  QEB_CHECK(palCryptoEccEllipticCurveSet(&elliptic_curves[0], domain.out()));
  QEB_CHECK(palCryptoEccKeypairGenerate(domain.get(), nullptr, key.out(), other.out()));
  QEB_CHECK(palCryptoEccCreatePublicKeyHandle(domain.get(), 32, bytes.data(), bytes.data(), key.out()));
  QEB_CHECK(palCryptoEccCreatePrivateKeyHandle(domain.get(), 32, bytes.data(), key.out()));
  QEB_CHECK(palCryptoRsaCreatePublicKeyHandle(2048, bytes.data(), bytes.data(), key.out()));
  return palCryptoRsaCreatePrivateKeyHandle(bytes.size(), bytes.data(), key.out());
}

using CryptoAllocation = HostTest;

TEST_F(CryptoAllocation, EveryFailureIsReportedAndLeaksNothing) {
  for (const auto work : {wrapAndUnwrap, makeKeys}) {
    bool struck = true;
    for (uint32_t n = 1; struck; ++n) {
      const FailingAllocation failing{n};
      const qebResult_t result = work();
      struck = failing.struck();
      ASSERT_EQ(result != QEB_RESULT_OK, struck) << n;
    }
  }
}

}  // namespace

// What a start does with OpenSSL, in a process that has not used it yet: a failed allocation of OpenSSL's own set-up
// fails the start for memory, and never the process. With memory back, the next start either serves, keys and random
// bytes alike, or fails for memory again, as OpenSSL does not set up again what failed once.
struct Starts {
  qebResult_t first;
  qebResult_t next;
  qebResult_t served;  // what the work after the next start gave
  uint32_t allocations;
};

Starts startInANewProcess(uint32_t n) {
  Starts starts{};
  const uint64_t before = libraryAllocations();
  {
    const FailingAllocation failing{n, 0, Allocator::kLibraries};
    starts.first = palCryptoInitialize();
    uint8_t random[16];
    if (starts.first == QEB_RESULT_OK) starts.first = palCryptoRng(random, sizeof random);
  }
  starts.allocations = static_cast<uint32_t>(libraryAllocations() - before);
  starts.next = palCryptoInitialize();
  if (starts.next != QEB_RESULT_OK) return starts;
  uint8_t random[16];
  starts.served = palCryptoRng(random, sizeof random);
  if (starts.served == QEB_RESULT_OK) starts.served = makeKeys();
  if (starts.served == QEB_RESULT_OK) starts.served = wrapAndUnwrap();
  return starts;
}

// Each trial forks; the instrumented builds try a sample of OpenSSL's thousands of allocations.
#if defined(__arm__) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr uint32_t kStride = 41;
#else
constexpr uint32_t kStride = 3;
#endif

TEST_F(CryptoAllocation, OpenSslThatCannotBeSetUpFailsEveryStartForMemory) {
  uint32_t failed = 0;
  for (uint32_t n = 1;; n += n < 100 ? 1 : kStride) {
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      const Starts starts = startInANewProcess(n);
      _exit(write(pipe[1], &starts, sizeof starts) == sizeof starts ? 0 : 1);
    }
    close(pipe[1]);
    Starts starts{};
    const bool reported = read(pipe[0], &starts, sizeof starts) == sizeof starts;
    close(pipe[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && reported) << "the process died after OpenSSL's allocation " << n << " failed";
    if (starts.first != QEB_RESULT_OK) {
      EXPECT_EQ(starts.first, QEB_RESULT_SYS_OUT_OF_MEMORY) << n;
      ++failed;
    }
    EXPECT_THAT(starts.next, testing::AnyOf(QEB_RESULT_OK, QEB_RESULT_SYS_OUT_OF_MEMORY)) << n;
    EXPECT_OK(starts.served) << "a start served, but OpenSSL did not, after its allocation " << n << " failed";
    if (starts.allocations < n) break;
  }
  EXPECT_GT(failed, 0U);
}
