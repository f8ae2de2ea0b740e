/*
 * Checks the host's store of pairing data and the wrapping that binds secrets to this host. The
 * partition tests build an image entry by entry, write it out and load it back, then damage an
 * image or single entries and expect an error or no session. The secret tests wrap and unwrap the
 * same 64 bytes while the seed and the stored key, on which the wrapping depends, change. The seed
 * is a global, so it has to be reset after each of them.
 */
#include "pal/crypto/palSecureWrap.h"
#include "pal/crypto/primitives.h"
#include "pal/os/palSettings.h"
#include "scs/security/scsHostPart.h"
#include "scs/security/scsSharedSecret.h"
#include "securityTest.h"

namespace test {
namespace {

// Two bytes of id and two of length, both low byte first, then the 32-byte SHA-256 of the data: 2
// + 2 + 32 = 36.
constexpr uint32_t kEntryHeader = 36;

struct HostPartition : SecurityTest {
  qebResult_t add(uint16_t id, const ByteVector& data) {
    return scsSensorHostPartitionEntryAdd(sensor(), id, data.size(), data.data(), 0);
  }

  ByteVector image() {
    qebBlobData_s blob{};
    EXPECT_OK(scsSensorHostPartitionPtrGet(sensor(), &blob));
    return {blob.pData, blob.pData + blob.length};
  }

  qebResult_t set(const ByteVector& bytes) {
    const qebBlobData_s blob = pal::blobOf(bytes);
    return scsSensorHostPartitionSet(sensor(), &blob);
  }
};

TEST_F(HostPartition, FillsUpToItsLastByteAndIsStoredUnderTheSerialNumber) {
  ASSERT_OK(open(sim::model("area")));
  ASSERT_OK(initialize());
  EXPECT_EQ(add(3, {1}), QEB_RESULT_SENSOR_PARTITION_NOT_OPEN);
  EXPECT_EQ(scsSensorHostPartitionOpen(sensor()), QEB_RESULT_SENSOR_NO_SECURE_SESSION);

  for (const uint32_t spare : {0, 1, 2}) {
    // Room for the marker, 36 + 1 bytes, and for one entry of 4, 36 + 4, which makes 77 bytes plus
    // the spare ones. An entry of 5 + spare bytes is thus one byte too long each time, and its
    // refusal must leave the room to the entry of 4.
    ASSERT_OK(scsSensorHostPartitionCreate(sensor(), 2 * kEntryHeader + 1 + 4 + spare, 0));
    EXPECT_EQ(add(3, ByteVector(5 + spare)), QEB_RESULT_SENSOR_PARTITION_FULL);
    ASSERT_OK(add(3, {1, 2, 3, 4}));
    ASSERT_OK(scsSensorHostPartitionSync(sensor()));
    ASSERT_OK(scsSensorStorageClose(sensor()));
    ASSERT_OK(scsSensorHostPartitionOpen(sensor())) << spare << " bytes to spare";

    std::array<uint8_t, 4> entry{};
    EXPECT_OK(scs::readHostEntry(sensor(), SCS_HOST_PART_HOST_CERT, entry));
    EXPECT_EQ(toHex(entry), "01020304");
    EXPECT_EQ(scs::readHostEntry(sensor(), SCS_HOST_PART_ECC_DOMAIN, entry), QEB_RESULT_GEN_BAD_PARAM);
  }
  // The marker entry: id 0, one byte, the SHA-256 of a zero byte.
  EXPECT_THAT(toHex(image()), testing::StartsWith("000001006e340b9cffb37a98"));
  std::string serial = toHex(device()->pFwVersion->serialNumber);
  std::ranges::transform(serial, serial.begin(), ::toupper);
  EXPECT_THAT(readFile("/data/quillmar/QuillmarPersistentData"), testing::HasSubstr("Security\\" + serial));
}

TEST_F(HostPartition, TakesOnlyAValidImageAndAppendsBehindItsEntries) {
  ASSERT_OK(bringUp("strip"));
  const ByteVector valid = image();
  ASSERT_OK(scsSensorHostPartitionCreate(sensor(), 4096, 0));

  ByteVector damaged = valid;
  // This is the first data byte of the first entry, so that entry's hash no longer fits.
  damaged[kEntryHeader] ^= 1;
  EXPECT_EQ(set(damaged), QEB_RESULT_GEN_UNEXPECTED_FORMAT);
  EXPECT_EQ(set({valid.begin(), valid.begin() + 60}), QEB_RESULT_GEN_UNEXPECTED_FORMAT);

  ASSERT_OK(set(valid));
  ASSERT_OK(add(9, {1}));
  pal::SecretBuffer psk;
  EXPECT_OK(scs::readHostSecret(sensor(), SCS_HOST_PART_PSK, psk));
}

TEST_F(HostPartition, YieldsNoSessionWhenAnEntryIsWrong) {
  const struct {
    const char* model;
    scsHostPartEntryId_t id;
    int sizeChange;  // else a bit is flipped
  } kCases[] = {
      {"strip", SCS_HOST_PART_PSK, 0},
      {"tall", SCS_HOST_PART_SENSOR_RSA_MODULUS, 0},
      {"tall", SCS_HOST_PART_SENSOR_RSA_SIGNATURE, -1},
      {"tall", SCS_HOST_PART_HOST_CERT, +1},
      {"frame", SCS_HOST_PART_SENSOR_ECC_CERT, 0},
      {"frame", SCS_HOST_PART_ECC_DOMAIN, -1},
      {"frame", SCS_HOST_PART_HOST_PRIVATE_KEY, 0},
  };
  uint32_t unit = 0;
  for (const auto& [model, id, sizeChange] : kCases) {
    SCOPED_TRACE(testing::Message() << model << ", entry " << id);
    ASSERT_OK(bringUp(sim::model(model), ++unit));
    ASSERT_OK(scsTLSSessionClose(device(), 1));
    uint16_t length = 0;
    uint8_t* data = nullptr;
    // The pointer leads into the partition itself, not to a copy, so the write in front of it
    // below changes the stored entry in place.
    ASSERT_OK(scsSensorHostPartitionEntryGet(sensor(), id, &length, &data, 0));
    ByteVector wrong{data, data + length};
    wrong.resize(length + sizeChange);
    if (sizeChange == 0) wrong[20] ^= 1;

    // The hash covers the data only: give the entry another id, and add the wrong one, soundly hashed.
    *(data - kEntryHeader) = 99;
    ASSERT_OK(add(id, wrong));
    // Cleared so that the empty command list below proves that the entries are judged before
    // anything is sent to the sensor.
    sim::clearLogs();
    EXPECT_EQ(scsTLSEstablishSessionEx(sensor()), QEB_RESULT_SENSOR_NO_SECURE_SESSION);
    EXPECT_THAT(sim::commandIds(), testing::IsEmpty());
    EXPECT_EQ(device()->pSSLClntCtx, nullptr);
  }
}

TEST_F(HostPartition, DamagedInFlashEndsStartUpWithoutASession) {
  ASSERT_OK(open(sim::model("strip")));
  sim::Bytes flash = sim::partition(1);
  // Byte 100 belongs to the entry with id 7, as the log shows. The flash is altered after opening
  // but before start-up, which is when the host reads it.
  flash[100] ^= 1;
  sim::setPartition(1, flash);
  EXPECT_EQ(initialize(), QEB_RESULT_SENSOR_NO_SECURE_SESSION);
  EXPECT_THAT(log(), testing::HasSubstr("Hash mismatch for 7 id"));
}

struct SharedSecret : HostTest {
  ~SharedSecret() override { gwkSeed = {}; }

  static ByteVector take(const qebBlobData_s& blob) {
    // Takes over the buffer that the wrapping call allocated, so that it is released once its
    // bytes are copied out.
    const auto owned = pal::Buffer<>::adopt(blob.pData, blob.length);
    return {owned.begin(), owned.end()};
  }

  ByteVector wrap() const {
    qebBlobData_s blob{};
    EXPECT_OK(scsWrapWithGSK(secret.size(), secret.data(), &blob.length, &blob.pData));
    return take(blob);
  }

  qebResult_t unwrap(const ByteVector& wrapped) const {
    qebBlobData_s blob{};
    QEB_CHECK(scsUnwrapWithGSK(wrapped.size(), wrapped.data(), &blob.length, &blob.pData));
    EXPECT_EQ(take(blob), secret);
    return QEB_RESULT_OK;
  }

  const ByteVector secret = ByteVector(64, 0x5A);
};

TEST_F(SharedSecret, BindsABlobToTheSeedAndToTheKeyInTheSettings) {
  const ByteVector plain = wrap();
  // One version byte, 2, and 128 wrapped bytes for the 64 of the secret.
  EXPECT_EQ(plain.size(), 129U);
  EXPECT_EQ(plain[0], 2);
  EXPECT_OK(unwrap(plain));
  EXPECT_EQ(unwrap({2}), QEB_RESULT_GEN_INVALID);

  gwkSeed = pal::blobOf(pal::bytesOf("seed"));
  EXPECT_OK(unwrap(wrap()));
  EXPECT_EQ(unwrap(plain), QEB_RESULT_GEN_SIGNATURE_VERIFICATION_FAILED);

  // The seed goes first, so that the stored key alone is what makes the plain blob fail below.
  gwkSeed = {};
  ASSERT_OK(palSetPersistentDataBinaryValue(pal::kKeySecurity, "baseKey", secret.data(), 32));
  EXPECT_OK(unwrap(wrap()));
  EXPECT_EQ(unwrap(plain), QEB_RESULT_GEN_SIGNATURE_VERIFICATION_FAILED);
}

TEST_F(SharedSecret, ReadsTheTwoOlderVersionsUnderTheLegacyKey) {
  const pal::Bytes key = pal::bytesOf("Quillmar development legacy key1");
  pal::Sha256Digest signKey{};
  ASSERT_OK(_scsGSKDeriveSignKey(key.data(), signKey.data()));
  const qebBlobData_s in = pal::blobOf(secret);
  const qebBlobData_s encKey = pal::blobOf(key);
  const qebBlobData_s macKey = pal::blobOf(signKey);

  // A blob without a version byte is one whose random IV happens to start with 0.
  ByteVector blob(pal::wrappedSize(secret.size()));
  // Each pass draws a new IV, and one in 256 starts with 0, so this takes about 256 passes on
  // average.
  do {
    qebBlobData_s out = pal::blobOf(blob);
    ASSERT_OK(palSecureWrap(&in, &out, &encKey, &macKey, 0));
  } while (blob[0] != 0);
  EXPECT_OK(unwrap(blob));
  blob.insert(blob.begin(), 1);
  EXPECT_OK(unwrap(blob));
  // The same bytes, now marked as the current version, are checked under the current key instead
  // of the legacy one.
  blob[0] = 2;
  EXPECT_EQ(unwrap(blob), QEB_RESULT_GEN_SIGNATURE_VERIFICATION_FAILED);
}

}  // namespace
}  // namespace test
