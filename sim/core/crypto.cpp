// The key types that take raw numbers are the ones that OpenSSL 3 calls deprecated.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "sim/core/crypto.h"

#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <stdexcept>
#include <string>

namespace sim::crypto {
namespace {

template <auto Free>
struct Freeing {
  void operator()(auto* object) const { Free(object); }
};
using Number = std::unique_ptr<BIGNUM, Freeing<BN_free>>;

void require(bool succeeded) {
  if (!succeeded) throw std::runtime_error{"OpenSSL failed in the simulator"};
}

// A refusal must not leave its reasons in the error queue that this thread shares with the library.
bool accepted(bool verdict) {
  if (!verdict) ERR_clear_error();
  return verdict;
}

int lengthOf(View bytes) { return static_cast<int>(bytes.size()); }

Number numberOf(View bytes) {
  Number number{BN_bin2bn(bytes.data(), lengthOf(bytes), nullptr)};
  require(number != nullptr);
  return number;
}

Number zero() { return numberOf(Bytes{0}); }
Number publicExponent() { return numberOf(Bytes{1, 0, 1}); }

Bytes bytesOf(const BIGNUM* number, size_t width) {
  Bytes bytes(width);
  require(BN_bn2binpad(number, bytes.data(), lengthOf(bytes)) > 0);
  return bytes;
}

Bytes runCbc(View key, View iv, View in, bool encrypting) {
  const std::unique_ptr<EVP_CIPHER_CTX, Freeing<EVP_CIPHER_CTX_free>> context{EVP_CIPHER_CTX_new()};
  Bytes out(in.size());
  int written = 0;
  require(context && in.size() % kBlockSize == 0 &&
          EVP_CipherInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv.data(), encrypting) == 1 &&
          EVP_CIPHER_CTX_set_padding(context.get(), 0) == 1 &&
          EVP_CipherUpdate(context.get(), out.data(), &written, in.data(), lengthOf(in)) == 1);
  return out;
}

}  // namespace

void initialize() { require(OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1); }

Bytes fromHex(std::string_view digits) {
  Bytes bytes;
  for (size_t at = 0; at < digits.size(); at += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoul(std::string{digits.substr(at, 2)}, nullptr, 16)));
  }
  return bytes;
}

Bytes random(size_t count) {
  Bytes bytes(count);
  require(RAND_bytes(bytes.data(), lengthOf(bytes)) == 1);
  return bytes;
}

Bytes sha256(View data) {
  Bytes digest(kDigestSize);
  require(SHA256(data.data(), data.size(), digest.data()) != nullptr);
  return digest;
}

Bytes hmac(View key, View data) {
  Bytes mac(kDigestSize);
  require(HMAC(EVP_sha256(), key.data(), lengthOf(key), data.data(), data.size(), mac.data(), nullptr) != nullptr);
  return mac;
}

Bytes prf(View secret, std::string_view label, View seed, size_t length) {
  const std::unique_ptr<EVP_PKEY_CTX, Freeing<EVP_PKEY_CTX_free>> context{
      EVP_PKEY_CTX_new_id(EVP_PKEY_TLS1_PRF, nullptr)};
  const Bytes labelled = joined({viewOf(label), seed});
  Bytes out(length);
  require(context && EVP_PKEY_derive_init(context.get()) == 1 &&
          EVP_PKEY_CTX_set_tls1_prf_md(context.get(), EVP_sha256()) == 1 &&
          EVP_PKEY_CTX_set1_tls1_prf_secret(context.get(), secret.data(), lengthOf(secret)) == 1 &&
          EVP_PKEY_CTX_add1_tls1_prf_seed(context.get(), labelled.data(), lengthOf(labelled)) == 1 &&
          EVP_PKEY_derive(context.get(), out.data(), &length) == 1);
  return out;
}

Bytes encrypt(View key, View iv, View plain) { return runCbc(key, iv, plain, true); }
Bytes decrypt(View key, View iv, View cipher) { return runCbc(key, iv, cipher, false); }

Bytes withBlockPadding(View data) {
  const size_t padding = kBlockSize - data.size() % kBlockSize;
  return Writer{}.bytes(data).fill(padding, static_cast<uint8_t>(padding)).take();
}

uint32_t crc32(View data) {
  constexpr uint32_t kPolynomial = 0x04C11DB7;
  uint32_t crc = UINT32_MAX;
  for (const uint8_t byte : data) {
    crc ^= uint32_t{byte} << 24;
    for (int bit = 0; bit < 8; ++bit) crc = (crc << 1) ^ ((crc >> 31) * kPolynomial);
  }
  return ~crc;
}

EccKey::EccKey() : key_{EC_KEY_new_by_curve_name(NID_X9_62_prime256v1), EC_KEY_free} { require(key_ != nullptr); }

EccKey EccKey::fromScalar(View scalar) {
  EccKey made;
  const EC_GROUP* group = EC_KEY_get0_group(made.key_.get());
  const Number secret = numberOf(scalar);
  const std::unique_ptr<EC_POINT, Freeing<EC_POINT_free>> point{EC_POINT_new(group)};
  require(point && EC_POINT_mul(group, point.get(), secret.get(), nullptr, nullptr, nullptr) == 1 &&
          EC_KEY_set_private_key(made.key_.get(), secret.get()) == 1 &&
          EC_KEY_set_public_key(made.key_.get(), point.get()) == 1);
  return made;
}

std::optional<EccKey> EccKey::fromPoint(View x, View y) {
  EccKey made;
  const Bytes encoded = Writer{}.u8(POINT_CONVERSION_UNCOMPRESSED).bytes(x).bytes(y).take();
  if (!accepted(EC_KEY_oct2key(made.key_.get(), encoded.data(), encoded.size(), nullptr) == 1)) return std::nullopt;
  return made;
}

Bytes EccKey::point() const {
  Bytes encoded(1 + 2 * kCoordinateSize);
  require(EC_POINT_point2oct(EC_KEY_get0_group(key_.get()), EC_KEY_get0_public_key(key_.get()),
                             POINT_CONVERSION_UNCOMPRESSED, encoded.data(), encoded.size(), nullptr) == encoded.size());
  return encoded;
}

Bytes EccKey::x() const { return copyOf(View{point()}.subspan(1, kCoordinateSize)); }
Bytes EccKey::y() const { return copyOf(View{point()}.last(kCoordinateSize)); }

Bytes EccKey::sign(View digest) const {
  Bytes signature(static_cast<size_t>(ECDSA_size(key_.get())));
  unsigned length = 0;
  require(ECDSA_sign(0, digest.data(), lengthOf(digest), signature.data(), &length, key_.get()) == 1);
  signature.resize(length);
  return signature;
}

bool EccKey::verify(View digest, View signature) const {
  return accepted(!signature.empty() && ECDSA_verify(0, digest.data(), lengthOf(digest), signature.data(),
                                                     lengthOf(signature), key_.get()) == 1);
}

Bytes EccKey::sharedSecret(const EccKey& peer) const {
  Bytes secret(kCoordinateSize);
  const EC_POINT* point = EC_KEY_get0_public_key(peer.key_.get());
  require(ECDH_compute_key(secret.data(), secret.size(), point, key_.get(), nullptr) == lengthOf(secret));
  return secret;
}

RsaKey::RsaKey() : key_{RSA_new(), RSA_free} { require(key_ != nullptr); }

RsaKey RsaKey::fromPrimes(View p, View q) {
  const std::unique_ptr<BN_CTX, Freeing<BN_CTX_free>> scratch{BN_CTX_new()};
  Number first = numberOf(p);
  Number second = numberOf(q);
  Number exponent = publicExponent();
  const Number firstOrder = numberOf(p);
  const Number secondOrder = numberOf(q);
  const Number totient = zero();
  Number modulus = zero();
  Number secret = zero();
  Number firstSecret = zero();
  Number secondSecret = zero();
  Number coefficient = zero();
  require(scratch && BN_sub_word(firstOrder.get(), 1) && BN_sub_word(secondOrder.get(), 1) &&
          BN_mul(modulus.get(), first.get(), second.get(), scratch.get()) &&
          BN_mul(totient.get(), firstOrder.get(), secondOrder.get(), scratch.get()) &&
          BN_mod_inverse(secret.get(), exponent.get(), totient.get(), scratch.get()) &&
          BN_mod(firstSecret.get(), secret.get(), firstOrder.get(), scratch.get()) &&
          BN_mod(secondSecret.get(), secret.get(), secondOrder.get(), scratch.get()) &&
          BN_mod_inverse(coefficient.get(), second.get(), first.get(), scratch.get()));

  RsaKey made;
  RSA_set0_key(made.key_.get(), modulus.release(), exponent.release(), secret.release());
  RSA_set0_factors(made.key_.get(), first.release(), second.release());
  RSA_set0_crt_params(made.key_.get(), firstSecret.release(), secondSecret.release(), coefficient.release());
  return made;
}

RsaKey RsaKey::fromModulus(View modulus) {
  RsaKey made;
  RSA_set0_key(made.key_.get(), numberOf(modulus).release(), publicExponent().release(), nullptr);
  return made;
}

Bytes RsaKey::modulus() const { return bytesOf(RSA_get0_n(key_.get()), kRsaSize); }

std::vector<Bytes> RsaKey::privateNumbers() const {
  std::vector<Bytes> numbers{modulus()};
  for (const auto half : {RSA_get0_p, RSA_get0_q, RSA_get0_dmp1, RSA_get0_dmq1, RSA_get0_iqmp}) {
    numbers.push_back(bytesOf(half(key_.get()), kRsaSize / 2));
  }
  numbers.push_back(bytesOf(RSA_get0_d(key_.get()), kRsaSize));
  return numbers;
}

Bytes RsaKey::sign(View digest) const {
  Bytes signature(kRsaSize);
  unsigned length = 0;
  require(RSA_sign(NID_sha256, digest.data(), kDigestSize, signature.data(), &length, key_.get()) == 1);
  return signature;
}

bool RsaKey::verify(View digest, View signature) const {
  return accepted(signature.size() == kRsaSize &&
                  RSA_verify(NID_sha256, digest.data(), kDigestSize, signature.data(), kRsaSize, key_.get()) == 1);
}

std::optional<Bytes> RsaKey::decrypt(View cipher) const {
  Bytes plain(kRsaSize);
  const int length = RSA_private_decrypt(lengthOf(cipher), cipher.data(), plain.data(), key_.get(), RSA_PKCS1_PADDING);
  if (!accepted(length >= 0)) return std::nullopt;
  plain.resize(static_cast<size_t>(length));
  return plain;
}

}  // namespace sim::crypto
