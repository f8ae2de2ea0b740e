#include "scs/security/scsOwnerKeys.h"

#include <algorithm>

#include "pal/crypto/palKeyGen.h"
#include "pal/crypto/palSecureWrap.h"
#include "pal/crypto/primitives.h"
#include "scs/device/scsIdentity.h"
#include "scs/moduleData/scsModuleData.h"
#include "scs/security/scsHostPart.h"
#include "scs/security/scsSharedSecret.h"

using namespace scs;

namespace {

constexpr uint32_t kScalarSize = 32;
constexpr uint32_t kSigningKeyRecordSize = 96;
constexpr uint32_t kMaxSignatureSize = 145;
constexpr uint32_t kPskPrefixSize = 4;  // clear bytes in front of the wrapped key

// The host signing key, ready for use.
struct SigningKey {
  pal::CryptoObject domain;
  pal::CryptoObject key;

  qebResult_t load(pal::Log& log, const palEccCurve_t& curve) {
    qebBlobData_s blob{};
    QEB_TRY_OR(log, warn, _scsSecMgmtGetHSPrivK(&blob), "_scsSecMgmtGetHSPrivK failed with return value %s\n");
    const auto record = pal::SecretBuffer::adopt(blob.pData, blob.length);
    QEB_TRY_OR(log, warn, palCryptoEccEllipticCurveSet(&curve, domain.out()),
               "palCryptEccEllipticCurveSet failed with return value %s\n");
    QEB_TRY_OR(log, warn, palCryptoEccCreatePrivateKeyHandle(domain.get(), record.size(), record.data(), key.out()),
               "palCryptoEccCreatePrivateKeyHandle failed with return value %s\n");
    return QEB_RESULT_OK;
  }
};

// Each row is its entry, a zero word, and the digest of the entry.
qebResult_t writePartitionTable(pal::MutableBytes table) {
  pal::ByteWriter out{table};
  for (const scsPartImageRow_t& row : partImage) {
    out.u8(row.id).u8(row.type).u16(row.access).u32(row.offset).u32(row.size);
    pal::Sha256Digest digest{};
    QEB_CHECK(pal::sha256(out.written().last(sizeof(row)), digest));
    out.u32(0).bytes(digest);
  }
  return QEB_RESULT_OK;
}

// The MAC key, then the encryption key, that the sensor shares with the holder of the host signing key.
qebResult_t deriveWrapKeys(pal::Log& log, const palEccCurve_t& curve, pal::Bytes sensorKey, pal::MutableBytes keys) {
  SigningKey host;
  QEB_CHECK(host.load(log, curve));
  EncodedPoint sensor;
  QEB_TRY_OR(log, warn, sensor.encode(host.domain.get(), sensorKey),
             "palCryptoEccEncodePublicKey failed with return value %s\n");

  pal::Secret<PAL_ECC_MAX_NUMBER_SIZE> shared;
  uint32_t length = shared.size();
  QEB_TRY_OR(
      log, warn,
      palCryptoECDH(host.domain.get(), host.key.get(), sensor.bytes.data(), sensor.length, shared.data(), &length),
      "palCryptoECDH failed with return value %s\n");
  pal::Secret<PAL_SHA256_SIZE> secret;
  QEB_TRY_OR(log, warn, pal::sha256({shared.data(), length}, secret), "palPRF failed with return value %s\n");
  QEB_TRY_OR(log, warn, pal::tlsPrf(secret, gWrapKeyLabel, gWrapKeySeed, keys),
             "palSymKeyGen failed with return value %s\n");
  return QEB_RESULT_OK;
}

}  // namespace

qebResult_t _scsSecMgmtSetOwnerGenerateHostKeyPair(scsSensor_t* hSensor, scsSecMgmtOwnerCtx_t* pCtx) {
  pal::Trace trace{kSystemSecurity};
  pCtx->keyType = SCS_OWNER_KEY_ECC;
  pal::CryptoObject domain;
  QEB_TRY_OR(trace, warn, palCryptoEccEllipticCurveSet(&pCtx->curve, domain.out()),
             "palCryptEccEllipticCurveSet failed with return value %s\n");
  pal::CryptoObject publicKey;
  pal::CryptoObject privateKey;
  QEB_TRY_OR(trace, warn, palCryptoEccKeypairGenerate(domain.get(), nullptr, publicKey.out(), privateKey.out()),
             "palCryptoEccKeypairGenerate failed with return value %s\n");
  pCtx->hostPublicKey = {};
  QEB_TRY_OR(trace, warn, exportPoint(domain.get(), publicKey.get(), pCtx->hostPublicKey),
             "palCryptoEccExportPublicKey failed with return value %s\n");

  // Always at full width: a shorter scalar could not be imported again, with the sensor owned by then.
  pal::Secret<kScalarSize> scalar;
  uint32_t length = scalar.size();
  QEB_TRY_OR(trace, warn, palCryptoEccExportPrivateKey(domain.get(), &length, scalar.data(), privateKey.get()),
             "palCryptoEccExportPrivateKey failed with return value %s\n");
  return trace.leave(addHostEntry(hSensor, SCS_HOST_PART_HOST_PRIVATE_KEY, scalar));
}

qebResult_t _scsSecMgmtGetHSPrivK(qebBlobData_s* pKey) {
  pal::Trace trace{kSystemSecurity};
  if (pKey == nullptr) return trace.leave(QEB_RESULT_GEN_BAD_PARAM);
  qebBlobData_s seedBlob{};
  if (const qebResult_t result = palSystemSeedGet(nullptr, &seedBlob); result != QEB_RESULT_OK) {
    trace.warn("palSystemSeedGet failed with return value %s\n", DbgQebResult(result));
    if (result != QEB_RESULT_GEN_NOT_IMPLEMENTED) return trace.leave(result);
  }
  const auto systemSeed = pal::SecretBuffer::adopt(seedBlob.pData, seedBlob.length);

  // The base key's first half is the secret, and its second half starts the seed.
  pal::Secret<SCS_GSK_SIZE> baseKey;
  QEB_TRY_OR(trace, warn, scsCreateGSK(baseKey.data(), nullptr), "scsGetGSK failed with return value %s\n");
  constexpr uint32_t kHalf = SCS_GSK_SIZE / 2;
  pal::SecretBuffer seed;
  pal::SecretBuffer record;
  if (seed.allocate(kHalf + systemSeed.size()) != QEB_RESULT_OK) return trace.outOfMemory();
  if (record.allocate(kSigningKeyRecordSize) != QEB_RESULT_OK) return trace.outOfMemory();
  pal::ByteWriter{seed}.bytes(pal::Bytes{baseKey}.last(kHalf)).bytes(systemSeed);
  QEB_TRY_OR(trace, warn,
             pal::tlsPrf(pal::Bytes{baseKey}.first(kHalf), gHostSigningLabel, seed, record.span().last(kScalarSize)),
             "palSymKeyGen failed with return value %s\n");

  *pKey = {kSigningKeyRecordSize, record.release()};
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t _scsSecMgmtSignHaPubK(scsSecMgmtOwnerCtx_t* pCtx) {
  pal::Trace trace{kSystemSecurity};
  SigningKey host;
  QEB_TRY(trace, host.load(trace, pCtx->curve));
  pal::Sha256Digest digest{};
  QEB_TRY_OR(trace, warn, pal::sha256(pCtx->pEccPubKeySec, digest), "palCryptoDigest failed with return value %s\n");

  std::array<uint8_t, kMaxSignatureSize> signature{};
  uint32_t length = signature.size();
  QEB_TRY_OR(
      trace, warn,
      palCryptoECDSASign(host.domain.get(), host.key.get(), digest.data(), digest.size(), signature.data(), &length),
      "palCryptoECDSASign failed with return value %s\n");
  if (pCtx->signature.assign({signature.data(), length}) != QEB_RESULT_OK) return trace.outOfMemory();
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t _scsSecMgmtSetOwnerPreapreOwnershipExParams(scsSensor_t* hSensor, scsSecMgmtOwnerCtx_t* pCtx) {
  pal::Trace trace{kSystemSecurity};
  if (pCtx->pEccPubKeySec.allocate(SCS_ECC_KEY_SECTION_SIZE) != QEB_RESULT_OK) {
    return trace.warn(QEB_RESULT_SYS_OUT_OF_MEMORY, "pEccPubKeySec alloc failed %s\n",
                      DbgQebResult(QEB_RESULT_GEN_INVALID));
  }
  const auto coordinateSize = static_cast<uint32_t>(pal::wordBytesForBits(pCtx->curve.bitLength));
  pal::ByteWriter{pCtx->pEccPubKeySec}.u32(pCtx->curve.curveId).u32(coordinateSize).bytes(pCtx->hostPublicKey);
  QEB_TRY_OR(trace, warn, _scsSecMgmtSignHaPubK(pCtx), "_scsSecMgmtSignHaPubK failed with return value %s\n");

  if (scsSensorIsFlashless(hSensor) == 0) {
    QEB_TRY_OR(trace, warn, writePartitionTable(pCtx->partitionTable), "palCryptoDigest failed with return value %s\n");
  }
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t _scsSecMgmtSetOwnerSendOwnershipExCommand(scsSensor_t* hSensor, scsSecMgmtOwnerCtx_t* pCtx) {
  pal::Trace trace{kSystemSecurity};
  std::array<uint8_t, SCS_FLASH_GEOMETRY_SIZE> geometry{};
  if (scsSensorIsFlashless(hSensor) == 0) {
    scsStorageMemoryInfo_t part{};
    QEB_TRY_OR(trace, warn, scsGetStorageMemoryInfo(hSensor, &part),
               "scsGetStorageMemoryInfo failed with return value %s\n");
    pal::ByteWriter{geometry}.u32(part.sizeBytes).u32(part.sectorSize).u16(0).u8(part.eraseOpcode);
  } else {
    trace.status("flashless sensors don't need flash related commands\n");
  }

  const pal::Bytes curve{reinterpret_cast<const uint8_t*>(&pCtx->curve), sizeof(pCtx->curve)};
  qebBlobData_s reply{};
  QEB_TRY_OR(trace, warn,
             scsSensorTakeOwnershipWithKeysEx(hSensor, geometry.data(), pCtx->partitionTable.data(),
                                              pCtx->pEccPubKeySec.data(), pCtx->signature.data(),
                                              pCtx->signature.size(), curve.data(), pCtx->keyType, &reply),
             "scsSensorTakeOwnershipWithKeysEx failed with return value %s\n");
  const auto hostCertificate = pal::Buffer<>::adopt(reply.pData, reply.length);
  QEB_TRY(trace, addHostEntry(hSensor, SCS_HOST_PART_HOST_CERT, hostCertificate));
  if (pCtx->keyType == SCS_OWNER_KEY_ECC) QEB_TRY(trace, addHostEntry(hSensor, SCS_HOST_PART_ECC_DOMAIN, curve));
  return trace.leave(QEB_RESULT_OK);
}

void _scsSecMgmtSetOwnerCleanupHostKeyPair(scsSecMgmtOwnerCtx_t* pCtx) {
  pCtx->hostPublicKey = {};
  pCtx->pEccPubKeySec.reset();
  pCtx->signature.reset();
}

qebResult_t _scsSecMgmtUnwrapPsk(scsSecMgmtOwnerCtx_t* pCtx, const qebBlobData_s* pSensorKey,
                                 const qebBlobData_s* pWrapped, qebBlobData_s* pPsk) {
  pal::Trace trace{kSystemSecurity};
  pal::Secret<2 * PAL_AES256_KEY_SIZE> keys;
  QEB_TRY(trace, deriveWrapKeys(trace, pCtx->curve, pal::bytesOf(*pSensorKey), keys));
  const qebBlobData_s macKey = pal::blobOf(pal::Bytes{keys}.first(PAL_AES256_KEY_SIZE));
  const qebBlobData_s encKey = pal::blobOf(pal::Bytes{keys}.last(PAL_AES256_KEY_SIZE));
  QEB_TRY_OR(trace, warn, palSecureUnwrapEx(pWrapped, pPsk, &encKey, &macKey, 0),
             "palSecureUnwrap failed with return value %s\n");

  const pal::MutableBytes clear = pal::bytesOf(*pPsk);
  if (clear.size() < kPskPrefixSize) return trace.warn(QEB_RESULT_GEN_UNEXPECTED_FORMAT, "Invalid data\n");
  pPsk->length = pal::copyBytes(clear, clear.subspan(kPskPrefixSize));
  std::ranges::fill(clear.last(kPskPrefixSize), 0);
  return trace.leave(QEB_RESULT_OK);
}
