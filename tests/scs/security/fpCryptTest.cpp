/*
 * Checks, on a bare device record and with no sensor opened, how the security state is judged and
 * how a signing run goes: encryption and signing are set up, data is added in pieces, and two
 * finalizing calls end the run and wipe its secrets.
 */
#include "pal/crypto/primitives.h"
#include "scs/security/scsFpCrypt.h"
#include "securityTest.h"

namespace test {
namespace {

using testing::Each;
using testing::Not;

struct FpCrypt : HostTest {
  FpCrypt() { device.pFwVersion = pal::make<scsFwVersion_t>(); }

  scsSensorDevice_t device{};
};

TEST_F(FpCrypt, SecurityStateComesFromTheLowNibbleAndTheStoredKeys) {
  // Only the low nibble counts, so 0xF5 reads as 5. A reported 6 becomes 7 while the keys are
  // there; without them 5 and 6 both become 2, but 3 and 15 stay.
  const struct {
    uint8_t reported;
    bool keysMissing;
    uint8_t state;
  } kCases[] = {{0xF5, false, 5}, {6, false, 7}, {6, true, 2}, {5, true, 2}, {3, true, 3}, {15, true, 15}};
  for (const auto& [reported, keysMissing, state] : kCases) {
    device.pFwVersion->securityState = reported;
    device.bRawPartitionMissing = keysMissing;
    EXPECT_EQ(_scsSensorGetSecureState(&device), state) << int{reported};
  }
}

TEST_F(FpCrypt, SignsWithAnHmacOrOnAnRsaSensorWithADigest) {
  const pal::Bytes data = pal::bytesOf("two chunks");
  for (const uint8_t state : {SCS_SECURE_STATE_ECC, SCS_SECURE_STATE_RSA}) {
    device.pFwVersion->securityState = state;
    ASSERT_OK(_scsSensorFpEncInit(&device));
    ASSERT_OK(_scsSensorFpSignInit(&device));
    EXPECT_EQ(device.bFpEncryptOn, 1U);
    EXPECT_THAT(device.fpEncKey, Not(Each(0)));
    ASSERT_OK(_scsSensorFpSignUpdate(&device, data.data(), 3));
    device.pFwVersion->securityState = SCS_SECURE_STATE_NOT_OWNED;  // must not change what was started
    ASSERT_OK(_scsSensorFpSignUpdate(&device, &data[3], data.size() - 3));
    ASSERT_OK(_scsSensorFpCryptContextFinalize(&device, 1));

    // The first finalizing call keeps the signing key, which the expected HMAC is computed from
    // here; the second, with 0, wipes both key and signature.
    pal::Sha256Digest expected{};
    ASSERT_OK(state == SCS_SECURE_STATE_RSA ? pal::sha256(data, expected)
                                            : pal::hmacSha256(device.fpSignKey, {data}, expected));
    EXPECT_EQ(toHex(device.fpSignValue), toHex(expected));
    EXPECT_EQ(device.bFpEncryptOn, 0U);
    EXPECT_THAT(device.fpEncKey, Each(0));

    ASSERT_OK(_scsSensorFpCryptContextFinalize(&device, 0));
    EXPECT_THAT(device.fpSignKey, Each(0));
    EXPECT_THAT(device.fpSignValue, Each(0));
  }
}

}  // namespace
}  // namespace test
