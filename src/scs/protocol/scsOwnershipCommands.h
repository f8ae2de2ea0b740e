// The commands that pairing is made of. They take long: callers raise the pipe time-outs around them.
#pragma once

#include "scs/protocol/scsCommand.h"

// Key types; every other value means RSA.
inline constexpr uint32_t SCS_OWNER_KEY_RSA = 0;
inline constexpr uint32_t SCS_OWNER_KEY_ECC = 1;

// Sizes of the serialized records, in bytes.
inline constexpr uint32_t SCS_FLASH_GEOMETRY_SIZE = 12;
inline constexpr uint32_t SCS_PARTITION_TABLE_SIZE = 240;
inline constexpr uint32_t SCS_ECC_KEY_SECTION_SIZE = 184;
inline constexpr uint32_t SCS_RSA_KEY_SECTION_SIZE = 292;
inline constexpr uint32_t SCS_KEY_SIGNATURE_MAX_SIZE = 256;
inline constexpr uint32_t SCS_CURVE_RECORD_SIZE = 420;
inline constexpr uint32_t SCS_RSA_CERTIFICATE_SIZE = 520;
inline constexpr uint32_t SCS_ECC_CERTIFICATE_SIZE = 400;

// Makes this host the sensor's owner. A sensor owned by key gets the host's key section, and one with flash also the
// geometry, the partition table and (ECC) the curve; it answers with the host certificate. Any other sensor gets none
// of them and answers with a wrapped pre-shared key. pReply receives a new buffer for the caller to wipe and free.
JOX_API qebResult_t scsSensorTakeOwnershipWithKeysEx(scsSensor_t* hSensor, const uint8_t* pGeometry,
                                                     const uint8_t* pPartitionTable, const uint8_t* pKeySection,
                                                     const uint8_t* pSignature, uint32_t signatureLength,
                                                     const uint8_t* pCurve, uint32_t keyType, qebBlobData_s* pReply);

// Releases the sensor from its owner.
JOX_API qebResult_t scsSensorResetOwnership(scsSensor_t* hSensor, uint16_t reserved16, uint32_t reserved32);

// Reads both of the sensor's certificates and the length word in front of them.
JOX_API qebResult_t scsSensorGetCertificateEx(scsSensor_t* hSensor, uint32_t* pReplyLength, uint8_t* pRsaCert,
                                              uint8_t* pEccCert);
