#include "../byteVectors.h"
#include "pal/crypto/palEcc.h"
#include "pal/crypto/palRsa.h"
#include "pal/crypto/palSecureWrap.h"
#include "pal/crypto/primitives.h"
#include "pal/debug/palTrace.h"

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
