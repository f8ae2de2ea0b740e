// The key material of a pairing.
#pragma once

#include "pal/os/palOwners.h"
#include "scs/device/scsFlash.h"
#include "scs/protocol/scsOwnershipCommands.h"
#include "scs/protocol/scsStorageCommands.h"
#include "scs/security/eccPoint.h"

// How pairing lays out the flash, in the order in which it formats. The host partition comes first.
using scsPartImageRow_t = scsStoragePartEntry_t;
inline constexpr std::array<scsPartImageRow_t, 5> partImage{{
    {.id = SCS_PARTITION_HOST, .type = 4, .access = 7, .offset = 0x1000, .size = 0x1000},
    {.id = SCS_PARTITION_FW_EXT, .type = 1, .access = 2, .offset = 0x2000, .size = 0x3E000},
    {.id = 5, .type = 5, .access = 3, .offset = 0x40000, .size = 0x8000},
    {.id = SCS_PARTITION_CACHED, .type = 6, .access = 3, .offset = 0x48000, .size = 0x8000},
    {.id = 4, .type = 3, .access = 5, .offset = 0x50000, .size = 0x30000},
}};

// What the ownership command needs. Nothing in it is secret: the private key goes straight to the host partition.
struct scsSecMgmtOwnerCtx_t {
  palEccCurve_t curve = elliptic_curves[0];
  uint32_t keyType = 0;  // SCS_OWNER_KEY_ECC once there is a key pair
  scs::EccPoint hostPublicKey{};
  pal::Buffer<> pEccPubKeySec;  // the public key as the sensor takes it
  pal::Buffer<> signature;      // over that section, by the host signing key
  std::array<uint8_t, SCS_PARTITION_TABLE_SIZE> partitionTable{};
};

// Makes the host's key pair: the public half for the context, the private half for the host partition.
JOX_API qebResult_t _scsSecMgmtSetOwnerGenerateHostKeyPair(scsSensor_t* hSensor, scsSecMgmtOwnerCtx_t* pCtx);

// Builds and signs the public-key section and, for a sensor with flash, builds the partition table.
JOX_API qebResult_t _scsSecMgmtSetOwnerPreapreOwnershipExParams(scsSensor_t* hSensor, scsSecMgmtOwnerCtx_t* pCtx);
JOX_API qebResult_t _scsSecMgmtSignHaPubK(scsSecMgmtOwnerCtx_t* pCtx);

// Sends the above, and stores the host certificate that comes back.
JOX_API qebResult_t _scsSecMgmtSetOwnerSendOwnershipExCommand(scsSensor_t* hSensor, scsSecMgmtOwnerCtx_t* pCtx);

// Drops what the first two have made.
JOX_API void _scsSecMgmtSetOwnerCleanupHostKeyPair(scsSecMgmtOwnerCtx_t* pCtx);

// Derives the host signing key, whose public half every sensor knows, into a new record that ends with the scalar.
// The caller frees it. The key is never stored.
JOX_API qebResult_t _scsSecMgmtGetHSPrivK(qebBlobData_s* pKey);

// Opens the pre-shared key that a sensor has wrapped for the host signing key. Input and output may be one blob.
JOX_API qebResult_t _scsSecMgmtUnwrapPsk(scsSecMgmtOwnerCtx_t* pCtx, const qebBlobData_s* pSensorKey,
                                         const qebBlobData_s* pWrapped, qebBlobData_s* pPsk);
