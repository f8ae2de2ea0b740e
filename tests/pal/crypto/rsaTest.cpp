// Round trips would hide a fault of byte order, so the other side of every operation here is OpenSSL itself.
#include <openssl/objects.h>
#include <openssl/rsa.h>

#include "../byteVectors.h"
#include "pal/crypto/palRsa.h"
#include "pal/crypto/primitives.h"

using namespace test;

namespace {

// The shared key lives in the static members as plain bytes. From these each test builds its own
// handles and its own OpenSSL key, so no handle passes from one test to the next.
class Rsa : public HostTest {
 protected:
  // Generating a key is slow, so the suite shares one, as exported.
  static void SetUpTestSuite() {
    pal::CryptoObject publicKey;
    pal::CryptoObject privateKey;
    ASSERT_OK(palCryptoRsaGenerateKeypair(0, publicKey.out(), privateKey.out()));
    uint32_t length = 0;
    ASSERT_OK(palCryptoRsaExportPrivateKey(&length, nullptr, privateKey.get()));
    keyBlob_.assign(length, 0xEE);
    ASSERT_OK(palCryptoRsaExportPrivateKey(&length, keyBlob_.data(), privateKey.get()));
    ASSERT_OK(palCryptoRsaExportPublicKey(&bits_, &exponent_, modulus_.data(), publicKey.get()));
  }

  void SetUp() override {
    // The fields below are read at fixed offsets, so a blob of another size, such as the empty one
    // that a failed set-up of the suite leaves, must stop the test here.
    ASSERT_EQ(keyBlob_.size(), PAL_RSA_PRIVATE_KEY_BLOB_SIZE);
    const auto field = [](size_t offset, int size) { return BN_lebin2bn(&keyBlob_[offset], size, nullptr); };
    // From offset 16 the blob holds the public exponent, the modulus, the two primes, three CRT
    // values and the private exponent, little-endian and without gaps: 20 + 256 = 276, and 276 + 5
    // * 128 = 916. The set0 calls take ownership of the numbers, so RSA_free releases them with
    // the key.
    RSA_set0_key(reference_.get(), field(20, 256), field(16, 4), field(916, 256));
    RSA_set0_factors(reference_.get(), field(276, 128), field(404, 128));
    RSA_set0_crt_params(reference_.get(), field(532, 128), field(660, 128), field(788, 128));
    ASSERT_OK(palCryptoRsaCreatePublicKeyHandle(bits_, &exponent_, modulus_.data(), public_.out()));
    ASSERT_OK(palCryptoRsaCreatePrivateKeyHandle(keyBlob_.size(), keyBlob_.data(), private_.out()));
  }

  static inline ByteVector keyBlob_;
  static inline ByteVector modulus_ = ByteVector(256);
  static inline uint32_t bits_ = 0;
  // Starts with all bits set, so that an export that writes fewer than four bytes cannot pass for
  // 65537.
  static inline uint32_t exponent_ = UINT32_MAX;

  const std::unique_ptr<RSA, decltype(&RSA_free)> reference_{RSA_new(), RSA_free};
  pal::CryptoObject public_;
  pal::CryptoObject private_;
};

TEST_F(Rsa, TheExportedBlobIsAValidKey) {
  EXPECT_EQ(slice(keyBlob_, 0, 20), fromHex("0702000000240000525341320008000001000100"));
  // This holds only if the primes, the modulus, the exponents and the CRT values agree, so it also
  // checks the offsets that SetUp reads them from.
  EXPECT_EQ(RSA_check_key(reference_.get()), 1);
  EXPECT_EQ(modulus_, slice(keyBlob_, 20, 256));
  EXPECT_EQ(bits_, 2048u);
  EXPECT_EQ(exponent_, 65537u);
  EXPECT_EQ(rsa_get_key_len(private_.get()), 256u);
}

TEST_F(Rsa, SignaturesAreOpenSslsReversed) {
  const struct {
    palCryptoDigestType_t type;
    int nid;
    uint32_t size;
  } hashes[] = {{PAL_DIGEST_SHA256, NID_sha256, 32},
                {PAL_DIGEST_SHA1, NID_sha1, 20},
                {PAL_DIGEST_MD5, NID_md5, 16},
                {PAL_DIGEST_MD5_SHA1, NID_md5_sha1, 36}};
  for (const auto& [type, nid, size] : hashes) {
    const ByteVector digest = pattern(size);
    ByteVector expected(256);
    uint32_t length = 0;
    // This signature padding has no random bytes, so the two signatures can be compared whole.
    ASSERT_EQ(RSA_sign(nid, digest.data(), size, expected.data(), &length, reference_.get()), 1);

    ByteVector signature(256);
    length = 0;
    ASSERT_OK(palCryptoRsaSign(digest.data(), size, type, signature.data(), &length, private_.get()));
    EXPECT_EQ(length, 256u);
    EXPECT_EQ(signature, reversed(expected));

    signature.resize(300, 0xEE);  // what follows the first 256 bytes is not looked at
    EXPECT_OK(palCryptoRsaVerify(signature.data(), 300, digest.data(), size, type, public_.get()));
    signature[7] ^= 1;
    EXPECT_EQ(palCryptoRsaVerify(signature.data(), 256, digest.data(), size, type, public_.get()),
              QEB_RESULT_GEN_INVALID);
  }
}

TEST_F(Rsa, CiphertextsAreLittleEndianAndDecryptionReverses) {
  // The padding takes at least 11 of the 256 bytes, which makes 245 the longest message.
  const ByteVector message = pattern(245);
  ByteVector cipher(256);
  ByteVector plain(256);
  uint32_t length = 0;
  EXPECT_EQ(palCryptoRsaEncrypt(cipher.data(), 246, cipher.data(), &length, public_.get()), QEB_RESULT_GEN_BAD_PARAM);
  ASSERT_OK(palCryptoRsaEncrypt(message.data(), 245, cipher.data(), &length, public_.get()));
  EXPECT_EQ(length, 256u);
  // Random padding makes ciphertexts differ from call to call, so OpenSSL decrypts this one
  // instead of making its own to compare. Encryption reverses the ciphertext but not the message,
  // while the platform's decryption below returns the message reversed: a round trip does not give
  // back the input.
  ASSERT_EQ(RSA_private_decrypt(256, reversed(cipher).data(), plain.data(), reference_.get(), RSA_PKCS1_PADDING), 245);
  EXPECT_EQ(slice(plain, 0, 245), message);

  ASSERT_OK(palCryptoRsaDecrypt(cipher.data(), 256, plain.data(), &length, private_.get()));
  EXPECT_EQ(slice(plain, 0, length), reversed(message));
  // A ciphertext must be smaller than the modulus, so the modulus itself is the smallest number
  // out of range.
  EXPECT_EQ(palCryptoRsaDecrypt(modulus_.data(), 256, plain.data(), &length, private_.get()), QEB_RESULT_SYS_ERROR);
}

TEST_F(Rsa, WrongKeysAreRefused) {
  pal::CryptoObject key;
  ByteVector out(PAL_RSA_PRIVATE_KEY_BLOB_SIZE);
  uint32_t length = 0;
  EXPECT_EQ(palCryptoRsaCreatePrivateKeyHandle(1171, keyBlob_.data(), key.out()), QEB_RESULT_GEN_BAD_PARAM);
  EXPECT_EQ(palCryptoRsaCreatePublicKeyHandle(3072, &exponent_, modulus_.data(), key.out()), QEB_RESULT_GEN_BAD_PARAM);
  // `length` is still 0 and states the room, so the call is refused although `out` is large
  // enough.
  EXPECT_EQ(palCryptoRsaExportPrivateKey(&length, out.data(), private_.get()), QEB_RESULT_GEN_BAD_PARAM);
  EXPECT_EQ(palCryptoRsaSign(out.data(), 32, PAL_DIGEST_SHA256, out.data(), &length, public_.get()),
            QEB_RESULT_GEN_BAD_PARAM);
  EXPECT_EQ(palCryptoRsaSign(out.data(), 32, palCryptoDigestType_t{4}, out.data(), &length, private_.get()),
            QEB_RESULT_GEN_NOT_IMPLEMENTED);
  EXPECT_EQ(palCryptoRsaVerify(out.data(), 256, out.data(), 32, PAL_DIGEST_SHA256, private_.get()),
            QEB_RESULT_GEN_BAD_PARAM);
}

using RsaPadding = HostTest;

TEST_F(RsaPadding, IsAddedAndStripped) {
  const ByteVector data = fromHex("0001020300");
  ByteVector block(12);
  ASSERT_OK(rsa_add_padding(data.data(), 5, block.data(), 12, 1));
  // 12 - 3 - 5 leaves four 0xff bytes before the zero that ends the padding. The data has zeros at
  // both ends, which stripping must keep.
  EXPECT_EQ(block, fromHex("0001ffffffff000001020300"));

  block.resize(4096);  // long enough that a zero among the random bytes is certain to be drawn
  ASSERT_OK(rsa_add_padding(data.data(), 5, block.data(), 4096, 2));
  EXPECT_EQ(slice(block, 0, 2), fromHex("0002"));
  ByteVector out(5);
  uint32_t length = 4;
  // A room of 4 is too small for the 5 bytes of data; the refusal reports the size with which the
  // next call succeeds.
  EXPECT_EQ(rsa_strip_padding(block.data(), 4096, out.data(), &length), QEB_RESULT_GEN_BAD_PARAM);
  ASSERT_EQ(length, 5u);
  EXPECT_OK(rsa_strip_padding(block.data(), 4096, out.data(), &length));
  EXPECT_EQ(out, data);

  // One block is too short, one lacks the zero that ends the padding, and one has a single padding
  // byte and no data. `length` is 5 by now, so the room is not the cause.
  for (const ByteVector& bad : {fromHex("00"), fromHex("0002ffff"), fromHex("0002ff00")}) {
    EXPECT_EQ(rsa_strip_padding(bad.data(), bad.size(), out.data(), &length), QEB_RESULT_GEN_BAD_PARAM);
  }
}

using CryptoTemplate = HostTest;

TEST_F(CryptoTemplate, AnAttributeReplacesItsPredecessorAnywhereInTheList) {
  pal::CryptoObject key;
  const ByteVector modulus = pattern(128);
  ASSERT_OK(palCryptoRsaCreatePublicKeyHandle(1024, modulus.data(), modulus.data(), key.out()));
  palCryptoTemplate_t* attributes = key.get()->templates;

  // A new type, then the list's last, middle and first node.
  uint32_t length = 3;
  // `length` falls from 3 to 0 over the four rounds, so a value that was not replaced would show;
  // the last one is empty. The count of three in each round means that the first added a node to
  // the key's two and the others replaced one.
  for (const auto type : {PAL_ATTR_PRIME_1, PAL_ATTR_MODULUS, PAL_ATTR_PRIME_1, PAL_ATTR_PRIME_1}) {
    palCryptoAttribute_t* attribute = nullptr;
    ASSERT_OK(build_attribute(type, modulus.data(), length, &attribute));
    ASSERT_OK(template_add_attributes(attributes, attribute, 1));
    ASSERT_EQ(template_attribute_find(attributes, type, &attribute), 1u);
    EXPECT_EQ(ByteVector(attribute->pValue, attribute->pValue + attribute->length), slice(modulus, 0, length--));

    int nodes = 0;
    for (const palListNode_t* node = attributes->head; node != nullptr; node = node->next) ++nodes;
    EXPECT_EQ(nodes, 3);
  }
}

}  // namespace
