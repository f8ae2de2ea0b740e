// Start-up, random numbers, digests, HMAC and checksums.
#include "pal/crypto/palCrypto.h"

#include <climits>

#include "pal/crypto/libcrypto.h"
#include "pal/crypto/primitives.h"
#include "pal/debug/palTrace.h"
#include "pal/os/palChecksum.h"

using namespace pal;

struct palCryptoDigestContext_t {
  palCryptoDigestType_t digestType;
  union {
    SHA256_CTX sha256;
    SHA_CTX sha1;
    MD5_CTX md5;
  };
};

struct palCryptoMacContext_t {
  Handle<HMAC_CTX*, HMAC_CTX_free> hmac;
};

namespace {

constexpr int kSeedSize = 256;

struct DigestAlgorithm {
  using Context = palCryptoDigestContext_t;

  uint32_t size;
  int (*init)(Context&);
  int (*update)(Context&, const void*, size_t);
  int (*final)(Context&, uint8_t*);
};

template <auto State, auto Init, auto Update, auto Final>
constexpr DigestAlgorithm algorithm(uint32_t size) {
  using Context = DigestAlgorithm::Context;
  return {size, [](Context& context) { return Init(&(context.*State)); },
          [](Context& context, const void* data, size_t length) { return Update(&(context.*State), data, length); },
          [](Context& context, uint8_t* out) { return Final(out, &(context.*State)); }};
}

// By palCryptoDigestType_t.
constexpr DigestAlgorithm kDigests[] = {
    algorithm<&palCryptoDigestContext_t::sha256, SHA256_Init, SHA256_Update, SHA256_Final>(PAL_SHA256_SIZE),
    algorithm<&palCryptoDigestContext_t::sha1, SHA1_Init, SHA1_Update, SHA1_Final>(PAL_SHA1_SIZE),
    algorithm<&palCryptoDigestContext_t::md5, MD5_Init, MD5_Update, MD5_Final>(PAL_MD5_SIZE),
};

qebResult_t resultOf(int openSslAnswer) { return openSslAnswer == 1 ? QEB_RESULT_OK : openSslFailure(); }

// What a failure of the random generators means: the entropy source's, named as such in OpenSSL's queue, or else a
// lack of memory for the generators that OpenSSL makes when first asked for random bytes.
qebResult_t randomFailure() {
  bool source = false;
  for (unsigned long error = 0; (error = ERR_get_error()) != 0;) {
    source = source || ERR_GET_LIB(error) == ERR_LIB_SYS || ERR_GET_REASON(error) == RAND_R_ERROR_RETRIEVING_ENTROPY;
  }
  return source ? QEB_RESULT_GEN_ERROR : QEB_RESULT_SYS_OUT_OF_MEMORY;
}

qebResult_t noDigest(Log& log) { return log.warn(QEB_RESULT_GEN_ERROR, "ctx pointer is null.\n"); }

// OpenSSL fetches each algorithm from its provider when first asked for it, and an allocation that failed while the
// provider was being set up can leave one of them out for the life of the process, though the set-up said nothing.
// So each kind that the library uses is asked for once, on a block of its own; a start that finds one failing fails.
bool algorithmsServe() {
  uint8_t block[PAL_AES_BLOCK_SIZE]{};
  uint8_t key[PAL_AES256_KEY_SIZE]{};
  uint8_t iv[PAL_AES_BLOCK_SIZE]{};
  uint8_t out[PAL_SHA256_SIZE];
  for (const auto type : {PAL_DIGEST_SHA256, PAL_DIGEST_SHA1, PAL_DIGEST_MD5}) {
    if (palCryptoDigest(block, sizeof block, out, type) != QEB_RESULT_OK) return false;
  }
  return palCryptoMAC(block, sizeof block, key, sizeof key, out, sizeof out, PAL_MAC_HMAC_SHA256) == QEB_RESULT_OK &&
         palCryptoAesCbc(block, sizeof block, block, nullptr, key, sizeof key, iv, 1) == QEB_RESULT_OK &&
         palCryptoAesCbc(block, sizeof block, block, nullptr, key, sizeof key, iv, 0) == QEB_RESULT_OK &&
         palCryptoAesCtr(block, sizeof block, block, nullptr, key, sizeof key, iv, 1) == QEB_RESULT_OK;
}

}  // namespace

// OpenSSL sets up its state once a process, each part when first asked for it, and a part whose set-up failed for
// memory stays failed: its one-time set-up is not tried again, and some calls that need it dereference the lock that it
// did not make. So every part that the library uses is asked for here, and proven, before anything else reaches
// OpenSSL; a start that finds one missing fails for memory, and so does every later start of a process whose OpenSSL
// will not come back. The system's configuration file is not read: the library's ciphers do not depend on it, and its
// loading does not survive a failed allocation.
qebResult_t palCryptoInitialize() {
  Trace trace{kSystemGeneral};
  // Left to itself OpenSSL cleans up at exit, before the destructors that still have a secure session to close.
  constexpr uint64_t kSetUp = OPENSSL_INIT_NO_ATEXIT | OPENSSL_INIT_NO_LOAD_CONFIG;
  if (OPENSSL_init_crypto(kSetUp, nullptr) != 1 || OSSL_LIB_CTX_get0_global_default() == nullptr) {
    ERR_clear_error();
    return trace.error(QEB_RESULT_SYS_OUT_OF_MEMORY,
                       "The crypto library could not be set up: out of memory. A set-up that failed is not tried "
                       "again in this process.\n");
  }
  if (RAND_load_file(kEntropySource, kSeedSize) != kSeedSize) {
    const qebResult_t failure = randomFailure();
    trace.warn("Failed to load data from /dev/urandom\n");
    if (failure != QEB_RESULT_SYS_OUT_OF_MEMORY) return trace.leave(failure);
    return trace.error(failure, "The crypto library's random generator could not be set up: out of memory.\n");
  }
  // The generators are made on the first request for random bytes; one that cannot be made now may never be.
  uint8_t probe = 0;
  if (RAND_bytes(&probe, sizeof probe) != 1) {
    return trace.error(randomFailure(), "The crypto library's random generator could not be set up.\n");
  }
  if (!algorithmsServe()) {
    return trace.error(QEB_RESULT_SYS_OUT_OF_MEMORY,
                       "The crypto library's ciphers could not be set up: out of memory.\n");
  }
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t palCryptoUninitialize() { return Trace{kSystemGeneral}.leave(QEB_RESULT_OK); }

qebResult_t palCryptoRng(void* buffer, uint32_t length) {
  Trace trace{kSystemGeneral};
  if (buffer == nullptr) return trace.leave(QEB_RESULT_GEN_BAD_PARAM);
  if (length > INT_MAX) return trace.warn(QEB_RESULT_GEN_ERROR, "Failed to generate random sequence.\n");
  if (RAND_bytes(static_cast<uint8_t*>(buffer), static_cast<int>(length)) != 1) {
    return trace.warn(randomFailure(), "Failed to generate random sequence.\n");
  }
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t palCryptoAesKeyGen(void* buffer, uint32_t length) {
  Trace trace{kSystemGeneral};
  return trace.leave(palCryptoRng(buffer, length));
}

qebResult_t palCryptoDigestInit(palCryptoDigestContext_t** pHandle, palCryptoDigestType_t digestType) {
  Trace trace{kSystemGeneral};
  if (pHandle == nullptr) return noDigest(trace);
  if (digestType >= std::size(kDigests)) return trace.leave(QEB_RESULT_GEN_NOT_IMPLEMENTED);
  auto context = make<palCryptoDigestContext_t>();
  if (!context) return trace.outOfMemory(QEB_RESULT_GEN_INVALID);
  context->digestType = digestType;
  QEB_TRY(trace, resultOf(kDigests[digestType].init(*context)));
  *pHandle = context.release();
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t palCryptoDigestUpdate(palCryptoDigestContext_t* hDigest, const void* data, uint32_t length) {
  Trace trace{kSystemGeneral};
  if (hDigest == nullptr) return noDigest(trace);
  if (hDigest->digestType >= std::size(kDigests)) return trace.leave(QEB_RESULT_GEN_NOT_IMPLEMENTED);
  if (data == nullptr && length != 0) return nullPointer(trace);
  return trace.leave(resultOf(kDigests[hDigest->digestType].update(*hDigest, data, length)));
}

qebResult_t palCryptoDigestFinal(palCryptoDigestContext_t* hDigest, uint8_t* out, uint32_t* pLength) {
  Trace trace{kSystemGeneral};
  if (hDigest == nullptr) return noDigest(trace);
  if (hDigest->digestType >= std::size(kDigests)) return trace.leave(QEB_RESULT_GEN_NOT_IMPLEMENTED);
  const Owned<palCryptoDigestContext_t> context{hDigest};
  if (out == nullptr) return nullPointer(trace);
  const DigestAlgorithm& digest = kDigests[context->digestType];
  QEB_TRY(trace, resultOf(digest.final(*context, out)));
  if (pLength != nullptr) *pLength = digest.size;
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t palCryptoDigestCtxDuplicate(palCryptoDigestContext_t** pNewHandle,
                                        const palCryptoDigestContext_t* hDigest) {
  Trace trace{kSystemGeneral};
  if (pNewHandle == nullptr || hDigest == nullptr) return noDigest(trace);
  *pNewHandle = make<palCryptoDigestContext_t>().release();
  if (*pNewHandle == nullptr) return trace.outOfMemory();
  **pNewHandle = *hDigest;
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t palCryptoDigest(const void* data, uint32_t length, uint8_t* out, palCryptoDigestType_t digestType) {
  Trace trace{kSystemGeneral};
  if (digestType >= std::size(kDigests)) return trace.leave(QEB_RESULT_GEN_BAD_PARAM);
  Owned<palCryptoDigestContext_t> context;
  QEB_TRY_OR(trace, warn, palCryptoDigestInit(context.out(), digestType), "palCryptoDigestInit failed\n");
  QEB_TRY_OR(trace, warn, palCryptoDigestUpdate(context.get(), data, length), "palCryptoDigestUpdate failed\n");
  QEB_TRY_OR(trace, warn, palCryptoDigestFinal(context.release(), out, nullptr), "palCryptoDigestFinal failed\n");
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t palCryptoMACInit(palCryptoMacContext_t** pHandle, const uint8_t* key, uint32_t keyLength,
                             palCryptoMacType_t macType) {
  Trace trace{kSystemGeneral};
  if (pHandle == nullptr || key == nullptr) return nullPointer(trace);
  if (macType == PAL_MAC_RESERVED_1 || macType == PAL_MAC_RESERVED_2) return trace.leave(QEB_RESULT_OK);
  if (macType != PAL_MAC_HMAC_SHA256) return trace.leave(QEB_RESULT_GEN_NOT_IMPLEMENTED);

  auto context = make<palCryptoMacContext_t>();
  if (context) context->hmac.reset(HMAC_CTX_new());
  if (!context || !context->hmac) return trace.outOfMemory();
  QEB_TRY(trace, resultOf(HMAC_Init_ex(context->hmac.get(), key, static_cast<int>(keyLength), EVP_sha256(), nullptr)));
  *pHandle = context.release();
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t palCryptoMACUpdate(palCryptoMacContext_t* hMac, const void* data, uint32_t length) {
  Trace trace{kSystemGeneral};
  if (hMac == nullptr || data == nullptr) return nullPointer(trace);
  return trace.leave(resultOf(HMAC_Update(hMac->hmac.get(), static_cast<const uint8_t*>(data), length)));
}

qebResult_t palCryptoMACFinal(palCryptoMacContext_t* hMac, uint8_t* out, uint32_t /*outLength*/) {
  Trace trace{kSystemGeneral};
  if (hMac == nullptr || out == nullptr) return nullPointer(trace);
  const Owned<palCryptoMacContext_t> context{hMac};
  return trace.leave(resultOf(HMAC_Final(context->hmac.get(), out, nullptr)));
}

qebResult_t palCryptoMAC(const void* data, uint32_t length, const uint8_t* key, uint32_t keyLength, uint8_t* out,
                         uint32_t outLength, palCryptoMacType_t macType) {
  Trace trace{kSystemGeneral};
  Owned<palCryptoMacContext_t> context;
  QEB_TRY_OR(trace, warn, palCryptoMACInit(context.out(), key, keyLength, macType), "palCryptoMACInit failed\n");
  QEB_TRY_OR(trace, warn, palCryptoMACUpdate(context.get(), data, length), "palCryptoMACUpdate failed\n");
  // Without an output the final step refuses the context instead of releasing it.
  QEB_TRY_OR(trace, warn, palCryptoMACFinal(out != nullptr ? context.release() : context.get(), out, outLength),
             "palCryptoMACFinal failed\n");
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t palCryptoChecksum(uint32_t initial, uint32_t* pResult, const uint8_t* data, uint32_t length,
                              palCryptoChecksumType_t checksumType) {
  Trace trace{kSystemGeneral};
  switch (checksumType) {
    case PAL_CHECKSUM_CRC32: return trace.leave(palCRC32(initial, pResult, data, length, PAL_CRC_REFLECTED));
    case PAL_CHECKSUM_ADLER32: return trace.leave(palAdler32(initial, pResult, data, length));
  }
  return trace.leave(QEB_RESULT_GEN_NOT_IMPLEMENTED);
}

qebResult_t palCryptoProtectMemory(void* /*data*/, uint32_t /*length*/) {
  return Trace{kSystemGeneral}.leave(QEB_RESULT_GEN_NOT_IMPLEMENTED);
}

void pal::discardDigest(palCryptoDigestContext_t* context) { destroy(context); }
void pal::discardMac(palCryptoMacContext_t* context) { destroy(context); }
