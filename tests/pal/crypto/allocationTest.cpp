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
// fails the start for memory, and never the process.
qebResult_t startInANewProcess(uint32_t n, uint64_t& allocations) {
  const uint64_t before = libraryAllocations();
  qebResult_t result = QEB_RESULT_OK;
  {
    const FailingAllocation failing{n, 0, Allocator::kLibraries};
    result = palCryptoInitialize();
    uint8_t random[16];
    if (result == QEB_RESULT_OK) result = palCryptoRng(random, sizeof random);
  }
  allocations = libraryAllocations() - before;
  return result;
}

TEST_F(CryptoAllocation, OpenSslThatCannotBeSetUpFailsTheStartForMemory) {
  uint32_t failed = 0;
  for (uint32_t n = 1; n <= 80; ++n) {
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      uint64_t allocations = 0;
      const qebResult_t result = startInANewProcess(n, allocations);
      const uint32_t report[2] = {result, static_cast<uint32_t>(allocations)};
      _exit(write(pipe[1], report, sizeof report) == sizeof report ? 0 : 1);
    }
    close(pipe[1]);
    uint32_t report[2] = {};
    const bool reported = read(pipe[0], report, sizeof report) == sizeof report;
    close(pipe[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && reported) << "the start died at OpenSSL's allocation " << n;
    if (report[0] != QEB_RESULT_OK) {
      EXPECT_EQ(report[0], QEB_RESULT_SYS_OUT_OF_MEMORY) << n;
      ++failed;
    }
    if (report[1] < n) break;
  }
  EXPECT_GT(failed, 0U);
}
