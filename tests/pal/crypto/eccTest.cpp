// Round trips would hide a fault of byte order, so the other side of every operation here is OpenSSL itself.
#include <openssl/ec.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include "../byteVectors.h"
#include "pal/crypto/palEcc.h"
#include "pal/crypto/primitives.h"

using namespace test;

namespace {

using Number = std::unique_ptr<BIGNUM, decltype(&BN_free)>;

// The width is fixed: zero bytes fill the top, which is the end of the vector, so that numbers of
// any curve compare directly with the equally wide fields of a table row.
ByteVector littleEndian(const BIGNUM* number) {
  ByteVector bytes(PAL_ECC_MAX_NUMBER_SIZE);
  BN_bn2lebinpad(number, bytes.data(), static_cast<int>(bytes.size()));
  return bytes;
}

// A P-256 key pair that only OpenSSL has touched.
struct ReferenceKey {
  // Reads exactly 32 bytes, least significant first, so the vector must hold at least that many.
  // The members are initialised before this body runs, which is why it can already use `key` and
  // `point`.
  explicit ReferenceKey(const ByteVector& littleEndianScalar) {
    const Number scalar{BN_lebin2bn(littleEndianScalar.data(), 32, nullptr), BN_free};
    const EC_GROUP* group = EC_KEY_get0_group(key.get());
    EC_POINT* product = EC_POINT_new(group);
    EC_POINT_mul(group, product, scalar.get(), nullptr, nullptr, nullptr);
    EC_KEY_set_private_key(key.get(), scalar.get());
    // The key stores copies of the scalar and of the point, so this constructor still frees its
    // own two.
    EC_KEY_set_public_key(key.get(), product);
    EC_POINT_point2oct(group, product, POINT_CONVERSION_UNCOMPRESSED, point.data(), point.size(), nullptr);
    EC_POINT_free(product);
    // OpenSSL writes the byte 4, then x and y in 32 bytes each, most significant first: x starts
    // at byte 1, y at byte 33. The platform's calls take them least significant first, so each is
    // reversed, then padded with 36 zero bytes to 68, the size of the widest curve's numbers.
    x = join({reversed(slice(point, 1, 32)), ByteVector(36)});
    y = join({reversed(slice(point, 33, 32)), ByteVector(36)});
  }

  std::unique_ptr<EC_KEY, decltype(&EC_KEY_free)> key{EC_KEY_new_by_curve_name(NID_X9_62_prime256v1), EC_KEY_free};
  ByteVector point = ByteVector(65);
  ByteVector x;
  ByteVector y;
};

// A scalar with zero bytes on top, whose point has a zero byte on top of both coordinates.
const ByteVector kShortScalar = join({fromHex("c6c000"), ByteVector(29)});

// The domain is P-256, the first row of the table, until a test sets another. The helpers return
// values, which gtest's ASSERT macros do not allow, so they use EXPECT: after a failed call they
// carry on and return what they have.
class Ecc : public HostTest {
 protected:
  void SetUp() override { ASSERT_OK(palCryptoEccEllipticCurveSet(&elliptic_curves[0], domain_.out())); }

  pal::CryptoObject privateKey(const ByteVector& scalar) const {
    pal::CryptoObject key;
    EXPECT_OK(palCryptoEccCreatePrivateKeyHandle(domain_.get(), scalar.size(), scalar.data(), key.out()));
    return key;
  }

  pal::CryptoObject publicKey(const ByteVector& x, const ByteVector& y) const {
    pal::CryptoObject key;
    EXPECT_OK(palCryptoEccCreatePublicKeyHandle(domain_.get(), x.size(), x.data(), y.data(), key.out()));
    return key;
  }

  // The first call passes no buffer: it is refused as too small, yet reports the length. The 0xEE
  // filling makes bytes that the second call leaves unwritten show in the caller's comparison.
  ByteVector exportScalar(const pal::CryptoObject& key) const {
    uint32_t length = 0;
    EXPECT_EQ(palCryptoEccExportPrivateKey(domain_.get(), &length, nullptr, key.get()),
              QEB_RESULT_GEN_BUFFER_TOO_SMALL);
    ByteVector scalar(length, 0xEE);
    EXPECT_OK(palCryptoEccExportPrivateKey(domain_.get(), &length, scalar.data(), key.get()));
    return scalar;
  }

  ByteVector encode(const ByteVector& x, const ByteVector& y, palEccKeyFormat_t format) const {
    uint32_t length = 0;
    EXPECT_EQ(palCryptoEccEncodePublicKey(domain_.get(), x.data(), y.data(), x.size(), format, nullptr, &length),
              QEB_RESULT_GEN_BUFFER_TOO_SMALL);
    ByteVector out(length);
    EXPECT_OK(palCryptoEccEncodePublicKey(domain_.get(), x.data(), y.data(), x.size(), format, out.data(), &length));
    return slice(out, 0, length);
  }

  // `length` goes in as the room for each coordinate and comes back as its size. Reversed and put
  // behind the byte 4, the coordinates compare directly with the `point` of a ReferenceKey.
  ByteVector exportPoint(const pal::CryptoObject& key) const {
    uint32_t length = PAL_ECC_MAX_NUMBER_SIZE;
    ByteVector x(length, 0xEE);
    ByteVector y(length, 0xEE);
    EXPECT_OK(palCryptoEccExportPublicKey(domain_.get(), &length, x.data(), y.data(), key.get()));
    return join({{4}, reversed(slice(x, 0, length)), reversed(slice(y, 0, length))});
  }

  pal::CryptoObject domain_;
  const ByteVector digest_ = pattern(32, 9);
};

TEST_F(Ecc, TheCurveTableHoldsThePublishedParameters) {
  const std::pair<int, uint32_t> expected[] = {
      {NID_X9_62_prime256v1, 32}, {NID_secp256k1, 32}, {NID_secp384r1, 48}, {NID_secp521r1, 68}};
  const palEccCurve_t* row = elliptic_curves;
  for (const auto& [nid, byteLength] : expected) {
    EXPECT_EQ(iana_2_nid(row->curveId), nid);
    const std::unique_ptr<EC_GROUP, decltype(&EC_GROUP_free)> group{EC_GROUP_new_by_curve_name(nid), EC_GROUP_free};
    const Number p{BN_new(), BN_free}, a{BN_new(), BN_free}, b{BN_new(), BN_free};
    const Number x{BN_new(), BN_free}, y{BN_new(), BN_free};
    EC_GROUP_get_curve(group.get(), p.get(), a.get(), b.get(), nullptr);
    EC_POINT_get_affine_coordinates(group.get(), EC_GROUP_get0_generator(group.get()), x.get(), y.get(), nullptr);
    const auto* bytes = reinterpret_cast<const uint8_t*>(row);
    // The row's first 8 bytes are left out here; the curve id is checked through iana_2_nid above.
    // Comparing up to the row's end fixes the order of the fields (a, b, the generator's x and y,
    // the order, p) and allows no padding between or after them.
    EXPECT_EQ(ByteVector(bytes + 8, bytes + sizeof *row), join({{1, 0, 0, 0},
                                                                littleEndian(a.get()),
                                                                littleEndian(b.get()),
                                                                littleEndian(x.get()),
                                                                littleEndian(y.get()),
                                                                littleEndian(EC_GROUP_get0_order(group.get())),
                                                                littleEndian(p.get())}));

    ASSERT_OK(palCryptoEccEllipticCurveSet(row++, domain_.out()));
    EXPECT_EQ(palCryptoEccDomainParamsGet(domain_.get())->bitLength, uint32_t(EC_GROUP_get_degree(group.get())));
    EXPECT_EQ(palCryptoEccDomainParamsGet(domain_.get())->byteLength, byteLength);
  }
}

TEST_F(Ecc, AGeneratedPairBelongsTogether) {
  pal::CryptoObject publicHalf;
  pal::CryptoObject privateHalf;
  EXPECT_EQ(palCryptoEccKeypairGenerate(domain_.get(), "seed", publicHalf.out(), privateHalf.out()),
            QEB_RESULT_GEN_NOT_IMPLEMENTED);
  ASSERT_OK(palCryptoEccKeypairGenerate(domain_.get(), nullptr, publicHalf.out(), privateHalf.out()));
  EXPECT_EQ(exportPoint(publicHalf), ReferenceKey{exportScalar(privateHalf)}.point);
}

TEST_F(Ecc, KeysKeepTheirWidthAndEncodeLikeOpenSsl) {
  // Byte 31 is the top byte of a 32-byte little-endian number, and the OR is zero only if both top
  // bytes are. Without this premise the short scalar would show nothing about lost zero bytes.
  ASSERT_EQ(ReferenceKey{kShortScalar}.x[31] | ReferenceKey{kShortScalar}.y[31], 0);
  for (const ByteVector& scalar : {pattern(32), kShortScalar}) {
    const ReferenceKey reference{scalar};
    // Of these 40 bytes the key takes the last 32. The export must give back all 32, even where
    // the top ones are zero.
    EXPECT_EQ(exportScalar(privateKey(join({ByteVector(8, 0xEE), scalar}))), scalar);
    EXPECT_EQ(exportPoint(publicKey(reference.x, reference.y)), reference.point);
    EXPECT_EQ(encode(reference.x, reference.y, PAL_ECC_FORMAT_UNCOMPRESSED), reference.point);

    // The 91 bytes are a DER header of 26, which names the algorithm and the curve, and the 65 of
    // the point. i2d_EC_PUBKEY moves the pointer that it is given, hence the separate `cursor`.
    ByteVector der(91);
    uint8_t* cursor = der.data();
    ASSERT_EQ(i2d_EC_PUBKEY(reference.key.get(), &cursor), 91);
    EXPECT_EQ(encode(reference.x, reference.y, PAL_ECC_FORMAT_DER), der);

    ByteVector x(68);
    ByteVector y(68);
    uint32_t length = 68;
    EXPECT_OK(palCryptoEccDecodePublicKey(domain_.get(), PAL_ECC_FORMAT_UNCOMPRESSED, reference.point.data(), 65,
                                          x.data(), y.data(), &length));
    EXPECT_EQ(std::tie(x, y, length), std::tuple(reference.x, reference.y, 32u));
  }

  // Coordinates that arrive without their zero bytes get them back.
  const ReferenceKey reference{kShortScalar};
  EXPECT_EQ(encode(slice(reference.x, 0, 31), slice(reference.y, 0, 31), PAL_ECC_FORMAT_UNCOMPRESSED), reference.point);
}

TEST_F(Ecc, AgreementMatchesOpenSslAndRefusesAPointOffTheCurve) {
  const ReferenceKey peer{pattern(32, 5)};
  for (const ByteVector& scalar : {pattern(32), kShortScalar}) {
    ByteVector expected(32);
    const ReferenceKey own{scalar};
    // OpenSSL joins the peer's private key with the own public point, the platform the own private
    // key with the peer's point; both give the same x coordinate. Without a derivation function
    // OpenSSL returns it raw, most significant byte first.
    ASSERT_EQ(ECDH_compute_key(expected.data(), 32, EC_KEY_get0_public_key(own.key.get()), peer.key.get(), nullptr),
              32);

    const pal::CryptoObject key = privateKey(scalar);
    ByteVector point = peer.point;
    uint32_t length = 0;
    // Unlike the export and encode calls, a size query succeeds here.
    EXPECT_OK(palCryptoECDH(domain_.get(), key.get(), point.data(), 65, nullptr, &length));
    ByteVector secret(length);
    EXPECT_OK(palCryptoECDH(domain_.get(), key.get(), point.data(), 65, secret.data(), &length));
    EXPECT_EQ(secret, expected);

    // Bytes 33 to 64 hold y, so x stays. For one x, only y and p - y are on the curve, and these
    // differ in parity; a change in byte 40 keeps the parity of y, so the result is neither of
    // them.
    point[40] ^= 1;
    EXPECT_EQ(palCryptoECDH(domain_.get(), key.get(), point.data(), 65, secret.data(), &length), QEB_RESULT_SYS_ERROR);
    point[0] = 0;  // the point at infinity
    EXPECT_EQ(palCryptoECDH(domain_.get(), key.get(), point.data(), 1, secret.data(), &length), QEB_RESULT_SYS_ERROR);
  }
}

TEST_F(Ecc, SignaturesCrossWithOpenSsl) {
  for (const ByteVector& scalar : {pattern(32), kShortScalar}) {
    const ReferenceKey reference{scalar};
    // A P-256 signature in DER takes at most 72 bytes: 2 for the sequence, and for each of its two
    // numbers a header of 2, a possible sign byte and 32 of value. `length` goes in as 0 and
    // signing still succeeds, so it does not state the room: the buffer itself must be large
    // enough.
    ByteVector signature(72);
    uint32_t length = 0;
    ASSERT_OK(
        palCryptoECDSASign(domain_.get(), privateKey(scalar).get(), digest_.data(), 32, signature.data(), &length));
    EXPECT_EQ(ECDSA_verify(0, digest_.data(), 32, signature.data(), static_cast<int>(length), reference.key.get()), 1);

    ASSERT_EQ(ECDSA_sign(0, digest_.data(), 32, signature.data(), &length, reference.key.get()), 1);
    const auto verify = [&](const pal::CryptoObject& key, const ByteVector& digest, uint32_t signatureLength) {
      return palCryptoECDSAVerify(domain_.get(), key.get(), signature.data(), signatureLength, digest.data(), 32);
    };
    const pal::CryptoObject key = publicKey(reference.x, reference.y);
    EXPECT_OK(verify(key, digest_, length));
    EXPECT_EQ(verify(key, pattern(32), length), QEB_RESULT_SYS_ERROR);
    EXPECT_EQ(verify(key, digest_, length - 1), QEB_RESULT_SYS_ERROR);  // OpenSSL answers -1 here, not 0
    // The helper expects the creation to succeed, so a handle accepts the swapped coordinates, and
    // the fault shows at verification.
    EXPECT_EQ(verify(publicKey(reference.y, reference.x), digest_, length), QEB_RESULT_SYS_ERROR);
    EXPECT_EQ(verify(privateKey(scalar), digest_, length), QEB_RESULT_GEN_BAD_PARAM);
  }
}

// The scalar is the last bytes of what the caller passes, as many as the curve's numbers have.
TEST_F(Ecc, APrivateKeyOnEveryCurveIsTheScalarGiven) {
  const int nids[] = {NID_X9_62_prime256v1, NID_secp256k1, NID_secp384r1, NID_secp521r1};
  for (size_t row = 0; row < std::size(nids); ++row) {
    ASSERT_OK(palCryptoEccEllipticCurveSet(&elliptic_curves[row], domain_.out()));
    const std::unique_ptr<EC_KEY, decltype(&EC_KEY_free)> reference{EC_KEY_new_by_curve_name(nids[row]), EC_KEY_free};
    const EC_GROUP* group = EC_KEY_get0_group(reference.get());
    // Rounding the bits up gives 32, 32, 48 and 66 bytes. For the last curve that is two fewer
    // than the `byteLength` of 68 in its domain parameters.
    ByteVector scalar = pattern((EC_GROUP_get_degree(group) + 7) / 8, 3);
    scalar.back() = 1;  // below the order of every curve
    const Number number{BN_lebin2bn(scalar.data(), static_cast<int>(scalar.size()), nullptr), BN_free};
    const std::unique_ptr<EC_POINT, decltype(&EC_POINT_free)> point{EC_POINT_new(group), EC_POINT_free};
    EC_POINT_mul(group, point.get(), number.get(), nullptr, nullptr, nullptr);
    EC_KEY_set_private_key(reference.get(), number.get());
    EC_KEY_set_public_key(reference.get(), point.get());

    pal::CryptoObject key;
    EXPECT_EQ(palCryptoEccCreatePrivateKeyHandle(domain_.get(), scalar.size() - 1, scalar.data(), key.out()),
              QEB_RESULT_GEN_BAD_PARAM);
    const ByteVector record = join({ByteVector(8, 0xEE), scalar});
    ASSERT_OK(palCryptoEccCreatePrivateKeyHandle(domain_.get(), record.size(), record.data(), key.out()));
    ByteVector signature(145);
    uint32_t length = 0;
    ASSERT_OK(palCryptoECDSASign(domain_.get(), key.get(), digest_.data(), 32, signature.data(), &length));
    // The handle's scalar is not exported here. That OpenSSL accepts the signature under the point
    // computed from `number` shows that the handle took the same scalar and skipped the 0xEE bytes
    // before it.
    EXPECT_EQ(ECDSA_verify(0, digest_.data(), 32, signature.data(), static_cast<int>(length), reference.get()), 1)
        << nids[row];
  }
}

TEST_F(Ecc, BadSizesAndUnknownCurvesAreRefused) {
  ByteVector bytes(140, 4);
  uint8_t* data = bytes.data();
  pal::CryptoObject key;
  pal::CryptoObject other;
  EXPECT_EQ(palCryptoEccCreatePublicKeyHandle(domain_.get(), 69, data, data, key.out()), QEB_RESULT_GEN_BAD_PARAM);
  EXPECT_EQ(palCryptoEccCreatePrivateKeyHandle(domain_.get(), 31, data, key.out()), QEB_RESULT_GEN_BAD_PARAM);
  // `data` is filled with 4, the mark of an uncompressed point, so the length decides. P-256 needs
  // 1 + 2 * 32 = 65 bytes; that length gets as far as the check of `room`, which is 31 where a
  // coordinate needs 32.
  for (const auto& [inLength, result] : {std::pair{1u, QEB_RESULT_GEN_BAD_PARAM},
                                         {64u, QEB_RESULT_GEN_BAD_PARAM},
                                         {67u, QEB_RESULT_GEN_BAD_PARAM},
                                         {65u, QEB_RESULT_GEN_BUFFER_TOO_SMALL}}) {
    uint32_t room = 31;
    EXPECT_EQ(
        palCryptoEccDecodePublicKey(domain_.get(), PAL_ECC_FORMAT_UNCOMPRESSED, data, inLength, data, data, &room),
        result);
  }

  // Setting a curve succeeds even if it is unknown; the refusal comes when a key is to be
  // generated on it.
  const uint32_t unknownCurve[] = {26, 256};
  ASSERT_OK(palCryptoEccEllipticCurveSet(unknownCurve, domain_.out()));
  EXPECT_EQ(palCryptoEccKeypairGenerate(domain_.get(), nullptr, key.out(), other.out()), QEB_RESULT_SYS_ERROR);
  EXPECT_FALSE(key || other);
  uint32_t room = 140;
  EXPECT_EQ(palCryptoEccEncodeSignature(domain_.get(), data, data, 32, data, &room), QEB_RESULT_GEN_NOT_IMPLEMENTED);
}

// The platform's own callers never pass these; a caller that does stops the process, and the log names the condition.
TEST_F(Ecc, NullArgumentsThatCallersMustNotPassStopTheProcess) {
  const Number number{BN_new(), BN_free};
  palCryptoObject_t noTemplate{PAL_OBJECT_ECC_PRIVATE, nullptr};
  ByteVector point(65, 4);
  // EXPECT_DEATH runs each call in a child process, and the empty pattern accepts any error
  // output. Which condition stopped the child is read from the log afterwards, so the log has to
  // outlive it. The conditions below stand in the order of these calls.
  EXPECT_DEATH(palCryptoBIGNUM2TemplateSerialize(PAL_ATTR_ECC_SCALAR, nullptr, number.get()), "");
  EXPECT_DEATH(palCryptoBIGNUM2TemplateSerialize(PAL_ATTR_ECC_SCALAR, &noTemplate, number.get()), "");
  EXPECT_DEATH(palCryptoBIGNUMFromTemplateLoad(PAL_ATTR_ECC_SCALAR, domain_.get(), nullptr), "");
  EXPECT_DEATH(_palCryptoCommon_ECCPubkOct2DERASN1(PAL_CURVE_SECP256R1, point.data(), 65, point.data(), nullptr), "");
  for (const std::string condition : {"hObj != NULL", "hObj->templates != NULL", "pBN != NULL", "!QEB_ISNULL(pLen)"}) {
    EXPECT_THAT(log(), testing::HasSubstr("ASSERT(" + condition + ") -- ")) << condition;
  }
}

}  // namespace
