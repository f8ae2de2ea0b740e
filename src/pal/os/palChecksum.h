// CRC-32 and Adler-32.
#pragma once

#include <jox/qebTypes.h>

enum palCrcMode_t : uint32_t {
  PAL_CRC_REFLECTED = 0,  // from 0 this is CRC-32/ISO-HDLC; a previous checksum continues it
  PAL_CRC_MSB_FIRST = 1,  // from 0xFFFFFFFF this is CRC-32/BZIP2; the complement of a previous checksum continues it
};

// An unknown mode gives BAD_PARAM and leaves `initial` in *pResult.
JOX_API qebResult_t palCRC32(uint32_t initial, uint32_t* pResult, const uint8_t* data, uint32_t length, uint32_t mode);
// From 1 this is the checksum of RFC 1950; a previous checksum continues it. Never fails.
JOX_API qebResult_t palAdler32(uint32_t initial, uint32_t* pResult, const uint8_t* data, uint32_t length);
