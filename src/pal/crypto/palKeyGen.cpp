/*
 * Stretches a secret, a label and a seed into keying material by chained HMAC-SHA256, and reads
 * the platform's seed from the settings. palSymKeyGen puts random bytes in the place of missing
 * inputs and passes the full set to palPRF. palPRF then picks either the chained function in
 * prfTLS12SHA256 or a plain digest of the secret. Nothing is kept between calls: keys, seeds and
 * intermediate blocks live in locals of each function.
 */
#include "pal/crypto/palKeyGen.h"

#include "pal/crypto/primitives.h"
#include "pal/debug/palTrace.h"
#include "pal/os/palSettings.h"

using namespace pal;

namespace {

constexpr uint32_t kRandomInputSize = 32;

// For development only: a product sets its own before the first sensor is paired.
constexpr uint8_t kDevelopmentSeed[] = {0x4A, 0x58};
constexpr BytesSetting kPlatformSeed{kKeySecurity, "platformSeed", kDevelopmentSeed};

// A secret or a seed: the caller's bytes, or random ones in their place.
class KeyInput {
 public:
  // The caller's bytes are borrowed, not copied, and random ones belong to this object. Both the
  // object and the caller's blob must therefore outlive the use of get().
  qebResult_t resolve(const qebBlobData_s* given) {
    if (hasData(given)) {
      blob_ = *given;
      return QEB_RESULT_OK;
    }
    // A blob that states a length of 16 but has no data gets 16 random bytes, while a null pointer
    // gets 32.
    if (random_.allocate(given != nullptr ? given->length : kRandomInputSize) != QEB_RESULT_OK) {
      return QEB_RESULT_SYS_OUT_OF_MEMORY;
    }
    blob_ = random_.blob();
    return randomBytes(random_);
  }

  const qebBlobData_s* get() const { return &blob_; }

 private:
  qebBlobData_s blob_{};
  SecretBuffer random_;
};

}  // namespace

qebResult_t prfTLS12SHA256(const qebBlobData_s* secret, const void* label, uint32_t labelLength,
                           const qebBlobData_s* seed, uint32_t outLength, uint8_t* out) {
  Trace trace{kSystemGeneral};
  if (out == nullptr || !hasData(secret) || !hasData(seed) || label == nullptr) return nullParameter(trace);

  // The inputs are copied, so that a caller may derive a key over the top of its own secret or seed.
  SecretBuffer inputs;
  // The sum is formed in 64 bits, so three 32-bit lengths cannot wrap round to a small buffer.
  if (inputs.allocate(uint64_t{secret->length} + labelLength + seed->length) != QEB_RESULT_OK) {
    return trace.outOfMemory(QEB_RESULT_GEN_INVALID);
  }
  ByteWriter{inputs}
      .bytes(bytesOf(*secret))
      .bytes({static_cast<const uint8_t*>(label), labelLength})
      .bytes(bytesOf(*seed));
  // Both views point into the one buffer. With a 32-byte secret, a 16-byte label and a 32-byte
  // seed, the key is bytes 0 to 31, and label and seed are bytes 32 to 79, hashed as one piece.
  const Bytes key = inputs.span().first(secret->length);
  const Bytes labelAndSeed = inputs.span().subspan(secret->length);

  const auto failed = [&](const char* message) { return trace.warn(QEB_RESULT_GEN_ERROR, message); };
  Secret<PAL_SHA256_SIZE> chain;  // A(i) of the RFC
  Secret<PAL_SHA256_SIZE> block;
  if (hmacSha256(key, {labelAndSeed}, chain) != QEB_RESULT_OK) return failed("palCryptoMAC failed 1.\n");
  // Each round yields up to 32 bytes and the last one is cut to fit. For 48 bytes the first block
  // gives 32 and the second 16, at the cost of four HMACs. A zero length still computes one block,
  // writes nothing and succeeds.
  for (MutableBytes wanted{out, outLength};;) {
    if (hmacSha256(key, {chain, labelAndSeed}, block) != QEB_RESULT_OK) return failed("palCryptoMAC failed 2.\n");
    wanted = wanted.subspan(copyBytes(wanted, block));
    if (wanted.empty()) return trace.leave(QEB_RESULT_OK);
    // A(i+1) replaces A(i) in place, so hmacSha256 must accept an output that is also its input.
    // The step follows the test for completion, which spares an unused link of the chain.
    if (hmacSha256(key, {chain}, chain) != QEB_RESULT_OK) return failed("palCryptoMAC failed 3.\n");
  }
}

qebResult_t palPRF(const qebBlobData_s* secret, const void* label, uint32_t labelLength, const qebBlobData_s* seed,
                   uint32_t outLength, uint8_t* out, palPrfType_t prfType) {
  Trace trace{kSystemGeneral};
  // Both kinds need a secret; label and seed are checked in the TLS case alone.
  if (!hasData(secret)) return nullParameter(trace);
  switch (prfType) {
    case PAL_PRF_TLS12_SHA256:
      if (!hasData(seed) || label == nullptr) return nullParameter(trace);
      QEB_TRY_OR(trace, warn, prfTLS12SHA256(secret, label, labelLength, seed, outLength, out),
                 "prfTLS12SHA256 failed.\n");
      return trace.leave(QEB_RESULT_OK);
    case PAL_PRF_SHA256:
      // A digest has one size and is neither cut nor stretched here, so another length is refused.
      if (outLength != PAL_SHA256_SIZE) {
        return trace.warn(QEB_RESULT_GEN_INVALID, "keyLength must be equal to SHA256 hash size.\n");
      }
      return trace.leave(palCryptoDigest(secret->pData, secret->length, out, PAL_DIGEST_SHA256));
  }
  // Reached by values outside the enumeration, which its fixed underlying type allows a caller to
  // pass.
  return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid PRF parameter received.\n");
}

qebResult_t palSymKeyGen(const qebBlobData_s* secret, const char* label, const qebBlobData_s* seed, uint32_t outLength,
                         uint8_t* out) {
  Trace trace{kSystemGeneral};
  if (out == nullptr) return nullParameter(trace);
  // Random inputs are not handed back, so a key made with one of them cannot be derived a second
  // time.
  KeyInput secretInput;
  KeyInput seedInput;
  QEB_TRY_OR(trace, warn, secretInput.resolve(secret), "palCryptoRng failed.\n");
  QEB_TRY_OR(trace, warn, seedInput.resolve(seed), "palCryptoRng failed.\n");

  // The literal gives the size alone: 16 characters and the terminator, 17 bytes. The last byte is
  // left out of the random fill because strlen below needs it to be zero.
  Secret<sizeof "LabelPlaceholder"> randomLabel;
  if (label == nullptr) {
    QEB_TRY_OR(trace, warn, palCryptoRng(randomLabel.data(), randomLabel.size() - 1), "palCryptoRng failed.\n");
    label = reinterpret_cast<const char*>(randomLabel.data());
  }
  QEB_TRY_OR(
      trace, warn,
      palPRF(secretInput.get(), label, std::strlen(label), seedInput.get(), outLength, out, PAL_PRF_TLS12_SHA256),
      "palPRF failed.\n");
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t palSystemSeedGet(void* /*reserved*/, qebBlobData_s* pSeed) {
  Trace trace{kSystemGeneral};
  if (pSeed == nullptr) return trace.leave(QEB_RESULT_GEN_NULL_POINTER);
  *pSeed = {};
  SecretBuffer seed;
  // The size of the development seed also fixes the length that a configured seed must have.
  if (seed.allocate(sizeof kDevelopmentSeed) != QEB_RESULT_OK) return trace.outOfMemory();
  // A value of the wrong length is a fault of the settings file, which the read has named.
  const qebResult_t read = kPlatformSeed.read(seed);
  if (read == QEB_RESULT_GEN_UNEXPECTED_FORMAT || read == QEB_RESULT_GEN_BUFFER_TOO_SMALL) {
    return trace.leave(QEB_RESULT_SYS_FILE_READ_FAILED);
  }
  QEB_TRY(trace, read);
  // The size is taken before release() gives the memory up to the caller.
  pSeed->length = seed.size();
  pSeed->pData = seed.release();
  return trace.leave(QEB_RESULT_OK);
}
