#include "scs/security/scsSharedSecret.h"

#include "pal/crypto/palKeyGen.h"
#include "pal/crypto/palSecureWrap.h"
#include "pal/crypto/primitives.h"
#include "pal/os/palSettings.h"

using namespace scs;

constinit qebBlobData_s gwkSeed{};

namespace {

using Key = pal::Secret<SCS_GSK_SIZE>;

// A change to any of these makes every stored host partition unreadable.
constexpr char kGskLabel[] = "GSK";
constexpr char kSignLabel[] = "GSK_SIGN";

// The defaults are for development; a product puts its own values into the settings.
struct KeySetting {
  const char* name;
  const char* fallback;

  // A value of the wrong length is a fault of the settings file, not of the blob that it was wanted for.
  qebResult_t read(Key& key) const {
    const qebResult_t result = pal::BytesSetting{pal::kKeySecurity, name, pal::bytesOf(fallback)}.read(key);
    const bool wrongLength = result == QEB_RESULT_GEN_UNEXPECTED_FORMAT || result == QEB_RESULT_GEN_BUFFER_TOO_SMALL;
    return wrongLength ? QEB_RESULT_SYS_FILE_READ_FAILED : result;
  }
};
constexpr KeySetting kBaseKey{"baseKey", "Quillmar development base key 01"};
constexpr KeySetting kLegacyKey{"legacyKey", "Quillmar development legacy key1"};
constexpr KeySetting kSignSeed{"signSeed", "Quillmar development sign seed 1"};

// Version 0 has no version byte: those blobs are known by an IV that starts with 0.
constexpr uint8_t kUnversioned = 0;
constexpr uint8_t kCurrentVersion = 2;

// palSecureWrap or palSecureUnwrap under a key and the MAC key that goes with it.
qebResult_t applyKeys(pal::Log& log, decltype(palSecureWrap)* operation, const char* failure, const Key& key,
                      pal::Bytes input, qebBlobData_s& output) {
  Key signKey;
  QEB_TRY_OR(log, warn, _scsGSKDeriveSignKey(key.data(), signKey.data()),
             "_scsGSKDeriveSignKey() failed with status: %s\n");
  const qebBlobData_s in = pal::blobOf(input);
  const qebBlobData_s encKey = pal::blobOf(key);
  const qebBlobData_s macKey = pal::blobOf(signKey);
  const qebResult_t result = operation(&in, &output, &encKey, &macKey, 0);
  return result == QEB_RESULT_OK ? result : log.warn(result, failure, DbgQebResult(result));
}

}  // namespace

qebResult_t scsCheckHostSecrets() {
  pal::Trace trace{kSystemSecurity};
  Key key;
  for (const KeySetting* setting : {&kBaseKey, &kSignSeed, &kLegacyKey}) QEB_TRY(trace, setting->read(key));
  qebBlobData_s seed{};
  const qebResult_t result = palSystemSeedGet(nullptr, &seed);
  const auto held = pal::SecretBuffer::adopt(seed.pData, seed.length);
  return trace.leave(result == QEB_RESULT_GEN_NOT_IMPLEMENTED ? QEB_RESULT_OK : result);
}

qebResult_t scsCreateGSK(uint8_t* pGsk, const qebBlobData_s* pSeed) {
  pal::Trace trace{kSystemSecurity};
  if (pGsk == nullptr) return trace.warn(QEB_RESULT_GEN_INVALID, "Invalid param\n");
  const pal::MutableBytes gsk{pGsk, SCS_GSK_SIZE};
  Key baseKey;
  QEB_TRY(trace, kBaseKey.read(baseKey));
  if (pSeed == nullptr || pSeed->pData == nullptr) {
    pal::copyBytes(gsk, baseKey);
  } else {
    QEB_TRY_OR(trace, warn, pal::tlsPrf(baseKey, kGskLabel, pal::bytesOf(*pSeed), gsk), "palSymKeyGen failed\n");
  }
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t _scsGSKDeriveSignKey(const uint8_t* pKey, uint8_t* pSignKey) {
  pal::Trace trace{kSystemSecurity};
  if (pKey == nullptr || pSignKey == nullptr) return trace.warn(QEB_RESULT_GEN_INVALID, "Invalid param\n");
  Key seed;
  QEB_TRY(trace, kSignSeed.read(seed));
  QEB_TRY_OR(trace, warn, pal::tlsPrf({pKey, SCS_GSK_SIZE}, kSignLabel, seed, {pSignKey, SCS_GSK_SIZE}),
             "palSymKeyGen failed\n");
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t scsWrapWithGSK(uint32_t length, const uint8_t* pData, uint32_t* pWrappedLength, uint8_t** ppWrapped) {
  pal::Trace trace{kSystemSecurity};
  if (pData == nullptr || pWrappedLength == nullptr || ppWrapped == nullptr) {
    return trace.warn(QEB_RESULT_GEN_INVALID, "Invalid param\n");
  }
  Key gsk;
  QEB_TRY_OR(trace, warn, scsCreateGSK(gsk.data(), &gwkSeed), "scsCreateGSK() failed with status: %s\n");

  pal::Buffer<> blob;
  if (blob.allocate(1 + pal::wrappedSize(length)) != QEB_RESULT_OK) return trace.outOfMemory();
  blob[0] = kCurrentVersion;
  qebBlobData_s wrapped = pal::blobOf(blob.span().subspan(1));
  QEB_TRY(trace,
          applyKeys(trace, palSecureWrap, "palSecureWrap() failed with status: %s\n", gsk, {pData, length}, wrapped));
  *pWrappedLength = blob.size();
  *ppWrapped = blob.release();
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t scsUnwrapWithGSK(uint32_t length, const uint8_t* pBlob, uint32_t* pDataLength, uint8_t** ppData) {
  pal::Trace trace{kSystemSecurity};
  if (pBlob == nullptr || pDataLength == nullptr || ppData == nullptr) {
    return trace.warn(QEB_RESULT_GEN_INVALID, "Invalid param\n");
  }
  pal::ByteReader in{{pBlob, length}};
  const uint8_t version = in.u8();
  if (version == kUnversioned) in.seek(0);
  const pal::Bytes wrapped = in.rest();
  if (wrapped.empty()) return trace.warn(QEB_RESULT_GEN_INVALID, "Invalid data\n");

  Key key;
  if (version < kCurrentVersion) {
    QEB_TRY(trace, kLegacyKey.read(key));
  } else {
    QEB_TRY_OR(trace, warn, scsCreateGSK(key.data(), &gwkSeed), "scsCreateGSK() failed\n");
  }

  pal::SecretBuffer data;
  if (data.allocate(wrapped.size()) != QEB_RESULT_OK) return trace.outOfMemory();
  qebBlobData_s clear = data.blob();
  QEB_TRY(trace, applyKeys(trace, palSecureUnwrap, "palSecureUnwrap() failed with status: %s\n", key, wrapped, clear));
  *pDataLength = clear.length;
  *ppData = data.release();
  return trace.leave(QEB_RESULT_OK);
}
