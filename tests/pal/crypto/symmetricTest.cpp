#include <set>

#include "../byteVectors.h"
#include "pal/crypto/palKeyGen.h"
#include "pal/crypto/primitives.h"
#include "pal/os/palSettings.h"

using namespace test;

namespace {

using Symmetric = HostTest;

TEST_F(Symmetric, DigestsMatchPublishedVectors) {
  const struct {
    palCryptoDigestType_t type;
    std::string_view message;
    std::string_view digest;
  } vectors[] = {
      {PAL_DIGEST_SHA256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {PAL_DIGEST_SHA256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {PAL_DIGEST_SHA1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {PAL_DIGEST_MD5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
  };
  for (const auto& [type, message, digest] : vectors) {
    const ByteVector expected = fromHex(digest);
    ByteVector out(expected.size());
    EXPECT_OK(palCryptoDigest(message.data(), message.size(), out.data(), type));
    EXPECT_EQ(out, expected);

    palCryptoDigestContext_t* running = nullptr;
    ASSERT_OK(palCryptoDigestInit(&running, type));
    for (const char& letter : message) EXPECT_OK(palCryptoDigestUpdate(running, &letter, 1));
    ByteVector piecewise(PAL_SHA256_SIZE);
    uint32_t length = 0;
    EXPECT_OK(palCryptoDigestFinal(running, piecewise.data(), &length));
    piecewise.resize(length);
    EXPECT_EQ(piecewise, expected);
  }
}

TEST_F(Symmetric, ARunningDigestForks) {
  pal::Sha256Digest got{};
  pal::Sha256Digest expected{};
  pal::Sha256 running;
  ASSERT_OK(running.start());
  for (const auto& [piece, soFar] : {std::pair{"ab", "ab"}, {"c", "abc"}}) {
    ASSERT_OK(running.update(text(piece)));
    ASSERT_OK(running.peek(got));
    ASSERT_OK(pal::sha256(text(soFar), expected));
    EXPECT_EQ(got, expected);
  }
  // Left unfinished on purpose: the fixture would see the context leak.
}

TEST_F(Symmetric, HmacMatchesRfc4231) {
  const struct {
    ByteVector key;
    ByteVector message;
    std::string_view mac;
  } vectors[] = {
      {ByteVector(20, 0x0b), text("Hi There"), "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {ByteVector(131, 0xaa), text("Test Using Larger Than Block-Size Key - Hash Key First"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  for (const auto& [key, message, mac] : vectors) {
    ByteVector out(PAL_SHA256_SIZE);
    EXPECT_OK(palCryptoMAC(message.data(), message.size(), key.data(), key.size(), out.data(), 0, PAL_MAC_HMAC_SHA256));
    EXPECT_EQ(out, fromHex(mac));

    pal::Sha256Digest piecewise{};
    const std::span whole{message};
    EXPECT_OK(pal::hmacSha256(key, {whole.first(3), {}, whole.subspan(3)}, piecewise));
    EXPECT_EQ(ByteVector(piecewise.begin(), piecewise.end()), fromHex(mac));
  }
}

// NIST SP 800-38A, F.2.1, F.2.5 and F.5.1.
TEST_F(Symmetric, AesStreamsContinueOverCallsInPlace) {
  const ByteVector plain = fromHex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
  const struct {
    palCryptoCipherMode_t mode;
    std::string_view key, iv, cipher, finalIv;
  } vectors[] = {
      {PAL_CIPHER_AES_CBC, "2b7e151628aed2a6abf7158809cf4f3c", "000102030405060708090a0b0c0d0e0f",
       "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2", "5086cb9b507219ee95db113a917678b2"},
      {PAL_CIPHER_AES_CBC, "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
       "000102030405060708090a0b0c0d0e0f", "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d",
       "9cfc4e967edb808d679f777bc6702c7d"},
      {PAL_CIPHER_AES_CTR, "2b7e151628aed2a6abf7158809cf4f3c", "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
       "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff", "f0f1f2f3f4f5f6f7f8f9fafbfcfdff01"},
  };
  for (const auto& vector : vectors) {
    const auto inTwoCalls = [&](auto cipher, const ByteVector& key, ByteVector data) {
      ByteVector iv = fromHex(vector.iv);
      for (uint8_t* block : {data.data(), data.data() + 16}) {
        uint32_t length = 0;
        EXPECT_OK(cipher(block, 16, block, &length, key.data(), key.size(), iv.data(), vector.mode));
        EXPECT_EQ(length, 16u);
      }
      EXPECT_EQ(iv, fromHex(vector.finalIv));
      return data;
    };
    const ByteVector key = fromHex(vector.key);
    EXPECT_EQ(inTwoCalls(palCryptoEncrypt, key, plain), fromHex(vector.cipher));
    EXPECT_EQ(inTwoCalls(palCryptoDecrypt, key, fromHex(vector.cipher)), plain);

    ByteVector schedule(PAL_AES_SCHEDULE_SIZE);
    ASSERT_OK(palCryptoAesKeyDerive(key.data(), key.size(), schedule.data()));
    EXPECT_EQ(inTwoCalls(palCryptoEncrypt, schedule, plain), fromHex(vector.cipher));
  }
}

// One context decrypts block after block of the published CBC vectors, each from the cipher block before it, in any
// order: a new IV keeps the key, and the IV given is left as it was.
TEST_F(Symmetric, ADecryptionOfFewBlocksTakesEachBlockFromTheOneBeforeIt) {
  const ByteVector plain = fromHex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
  const ByteVector iv = fromHex("000102030405060708090a0b0c0d0e0f");
  for (const auto& [key, cipher] : {std::pair{"2b7e151628aed2a6abf7158809cf4f3c",
                                              "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"},
                                    std::pair{"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
                                              "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"}}) {
    const ByteVector blocks = fromHex(cipher);
    pal::AesCbcDecryption decryption;
    ASSERT_OK(decryption.start(fromHex(key)));
    for (const int block : {1, 0, 1}) {
      const ByteVector before = block == 0 ? iv : slice(blocks, 0, 16);
      ByteVector data = slice(blocks, block * 16, 16);
      ASSERT_OK(decryption.decrypt(before, data));
      EXPECT_EQ(data, slice(plain, block * 16, 16)) << block;
      EXPECT_EQ(before, block == 0 ? iv : slice(blocks, 0, 16));
    }
    ByteVector both = blocks;
    ASSERT_OK(decryption.decrypt(iv, both));
    EXPECT_EQ(both, plain);
    ByteVector partial(20);
    EXPECT_EQ(decryption.decrypt(iv, partial), QEB_RESULT_GEN_BAD_PARAM);
  }
  pal::AesCbcDecryption unkeyed;
  EXPECT_EQ(unkeyed.start(ByteVector(20)), QEB_RESULT_GEN_ERROR);
  ByteVector data(16);
  EXPECT_EQ(unkeyed.decrypt(iv, data), QEB_RESULT_GEN_BAD_PARAM);
}

TEST_F(Symmetric, APartialBlockIsRefusedByCbcAndCountedByCtr) {
  const ByteVector key(32, 1);
  ByteVector iv(16);
  ByteVector data(32);
  for (const auto cipher : {palCryptoEncrypt, palCryptoDecrypt}) {
    EXPECT_EQ(cipher(data.data(), 20, data.data(), nullptr, key.data(), 32, iv.data(), PAL_CIPHER_AES_CBC),
              QEB_RESULT_GEN_BAD_PARAM);
  }
  EXPECT_EQ(data, ByteVector(32));

  EXPECT_OK(palCryptoEncrypt(data.data(), 20, data.data(), nullptr, key.data(), 32, iv.data(), PAL_CIPHER_AES_CTR));
  EXPECT_EQ(iv.back(), 2);
  EXPECT_EQ(slice(data, 20, 12), ByteVector(12));
}

TEST_F(Symmetric, UnknownAlgorithmsAndBadKeysAreRefused) {
  uint8_t buffer[32] = {};
  uint8_t iv[16] = {};
  palCryptoDigestContext_t* digest = nullptr;
  palCryptoMacContext_t* mac = nullptr;
  EXPECT_EQ(palCryptoDigest(buffer, 1, buffer, PAL_DIGEST_MD5_SHA1), QEB_RESULT_GEN_BAD_PARAM);
  EXPECT_EQ(palCryptoDigestInit(&digest, PAL_DIGEST_MD5_SHA1), QEB_RESULT_GEN_NOT_IMPLEMENTED);
  EXPECT_EQ(palCryptoMACInit(&mac, buffer, 32, palCryptoMacType_t{3}), QEB_RESULT_GEN_NOT_IMPLEMENTED);
  EXPECT_EQ(palCryptoMAC(buffer, 1, buffer, 32, buffer, 32, PAL_MAC_RESERVED_1), QEB_RESULT_GEN_NULL_POINTER);
  EXPECT_EQ(palCryptoMAC(nullptr, 1, buffer, 32, buffer, 32, PAL_MAC_HMAC_SHA256), QEB_RESULT_GEN_NULL_POINTER);
  EXPECT_EQ(palCryptoEncrypt(buffer, 16, buffer, nullptr, buffer, 32, iv, palCryptoCipherMode_t{4}),
            QEB_RESULT_GEN_NOT_IMPLEMENTED);
  // Eight times the second length wraps to 128 bits.
  for (const uint32_t keyLength : {20u, 0x20000010u}) {
    EXPECT_EQ(palCryptoEncrypt(buffer, 16, buffer, nullptr, buffer, keyLength, iv, PAL_CIPHER_AES_CBC),
              QEB_RESULT_GEN_ERROR);
  }
}

TEST_F(Symmetric, ChecksumsAreDispatchedByType) {
  const ByteVector digits = text("123456789");
  uint32_t sum = 0;
  EXPECT_OK(palCryptoChecksum(0, &sum, digits.data(), 9, PAL_CHECKSUM_CRC32));
  EXPECT_EQ(sum, 0xCBF43926);
  EXPECT_OK(palCryptoChecksum(1, &sum, digits.data(), 9, PAL_CHECKSUM_ADLER32));
  EXPECT_EQ(sum, 0x091E01DEu);
  EXPECT_EQ(palCryptoChecksum(0, &sum, digits.data(), 9, palCryptoChecksumType_t{6}), QEB_RESULT_GEN_NOT_IMPLEMENTED);
}

TEST_F(Symmetric, ThePrfMatchesTheTlsVectorAtEveryLength) {
  ByteVector secretBytes = fromHex("9bbe436ba940f017b17652849a71db35");
  ByteVector seedBytes = fromHex("a0ba9f936cda311827a6f796ffd5198c");
  const ByteVector expected = fromHex(
      "e3f229ba727be17b8d122620557cd453c2aab21d07c3d495329b52d4e61edb5a6b301791e90d35c9c9a46b4e14baf9af0fa022f7077def17"
      "abfd3797c0564bab4fbc91666e9def9b97fce34f796789baa48082d122ee42c5a72e5a5110fff70187347b66");
  const qebBlobData_s secret = pal::blobOf(secretBytes);
  const qebBlobData_s seed = pal::blobOf(seedBytes);
  for (const uint32_t length : {0u, 1u, 32u, 33u, 100u}) {
    ByteVector out(length + 1);
    EXPECT_OK(palPRF(&secret, "test label", 10, &seed, length, out.data(), PAL_PRF_TLS12_SHA256));
    EXPECT_EQ(out, join({slice(expected, 0, length), {0}}));
  }

  ByteVector key(100);
  EXPECT_OK(palSymKeyGen(&secret, "test label", &seed, 100, key.data()));
  EXPECT_EQ(key, expected);

  // Deriving over the secret itself must not disturb the later blocks.
  ByteVector shared = secretBytes;
  shared.resize(100);
  EXPECT_OK(pal::tlsPrf(std::span{shared}.first(16), "test label", seedBytes, shared));
  EXPECT_EQ(shared, expected);
}

TEST_F(Symmetric, TheDigestPrfHashesTheSecretAlone) {
  ByteVector secretBytes = text("abc");
  const qebBlobData_s secret = pal::blobOf(secretBytes);
  ByteVector out(32);
  EXPECT_OK(palPRF(&secret, nullptr, 0, nullptr, 32, out.data(), PAL_PRF_SHA256));
  EXPECT_EQ(out, fromHex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
  EXPECT_EQ(palPRF(&secret, nullptr, 0, nullptr, 16, out.data(), PAL_PRF_SHA256), QEB_RESULT_GEN_INVALID);
  EXPECT_EQ(palPRF(&secret, "a", 1, nullptr, 32, out.data(), PAL_PRF_TLS12_SHA256), QEB_RESULT_GEN_NULL_POINTER);
  EXPECT_EQ(palPRF(&secret, "a", 1, &secret, 32, out.data(), palPrfType_t{2}), QEB_RESULT_GEN_BAD_PARAM);
}

TEST_F(Symmetric, EveryMissingKeyInputIsReplacedByRandomBytes) {
  ByteVector bytes = text("given");
  const qebBlobData_s given = pal::blobOf(bytes);
  const qebBlobData_s lengthOnly{16, nullptr};
  const struct {
    const qebBlobData_s* secret;
    const char* label;
    const qebBlobData_s* seed;
  } cases[] = {{nullptr, "a", &given}, {&lengthOnly, "a", &given}, {&given, "a", nullptr}, {&given, nullptr, &given}};
  for (const auto& [secret, label, seed] : cases) {
    // A random label may begin with its terminator, so two keys alone could be equal by chance.
    std::set<ByteVector> keys;
    for (int i = 0; i < 6; ++i) {
      ByteVector key(32);
      EXPECT_OK(palSymKeyGen(secret, label, seed, 32, key.data()));
      keys.insert(key);
    }
    EXPECT_GT(keys.size(), 1u);
  }
}

TEST_F(Symmetric, ThePlatformSeedIsASettingOfTwoBytes) {
  const auto seed = [](qebResult_t expected) {
    qebBlobData_s out{};
    EXPECT_EQ(palSystemSeedGet(nullptr, &out), expected);
    ByteVector bytes(out.pData, out.pData + out.length);
    pal::deallocate(out.pData);
    return bytes;
  };
  const auto set = [](const ByteVector& value) {
    ASSERT_OK(
        palSetPersistentDataBinaryValue("SOFTWARE\\Quillmar\\Security", "platformSeed", value.data(), value.size()));
  };
  EXPECT_EQ(seed(QEB_RESULT_OK), fromHex("4a58"));
  set(fromHex("00ff"));
  EXPECT_EQ(seed(QEB_RESULT_OK), fromHex("00ff"));
  set(fromHex("01"));
  EXPECT_EQ(seed(QEB_RESULT_SYS_FILE_READ_FAILED), ByteVector{});
  set(fromHex("010203"));
  EXPECT_EQ(seed(QEB_RESULT_SYS_FILE_READ_FAILED), ByteVector{});
}

}  // namespace
