// The calibration parameter block: what calibration found out about one sensor's analog front end.
#pragma once

#include <jox/qebTypes.h>

#include <cstdint>

struct scsOtpRomTag_t;
using scsOtpRomTagEntry_t = scsOtpRomTag_t;

// Most buffers hold one value per sensor line, either raw or as bit-packed differences from `AdjAdd`, each
// `AdjArrayWidth` bits wide. `Flags` and `AdjValue` come from the head of the OTP record that supplied the values, and
// a non-zero `OtpLocation` tells the firmware where in its OTP ROM they lie. The block owns all it points to.
struct scsCalParams_t {
  uint8_t* cf1Data;
  uint32_t cf1DataSize;
  uint16_t cf1OtpLocation;
  uint8_t cf1Flags;
  uint8_t cf1AdjValue;
  uint8_t cf1AdjArraySigned;
  uint8_t cf1AdjAdd;
  uint8_t cf1AdjArrayWidth;
  uint8_t cf1AdjSigned;

  uint8_t* cf2Data;
  uint32_t cf2DataSize;
  uint8_t cf2AdjArraySigned;
  uint8_t cf2AdjAdd;
  uint8_t cf2AdjArrayWidth;
  uint8_t cf2AdjSigned;

  uint8_t* rxMapData;
  uint32_t rxMapDataSize;  // stays 0, which keeps the map out of backups: the firmware reads it from its own OTP ROM
  uint8_t rxMapUpdated;

  uint8_t* lnaGainData;
  uint32_t lnaGainDataSize;
  uint16_t lnaGainOtpLocation;
  uint8_t lnaGainFlags;
  uint8_t lnaGainAdjValue;
  uint8_t lnaGainAdjArraySigned;
  uint8_t lnaGainAdjAdd;
  uint8_t lnaGainAdjArrayWidth;
  uint8_t lnaGainAdjSigned;

  uint8_t* pgaGainData;
  uint32_t pgaGainDataSize;
  uint16_t pgaGainOtpLocation;
  uint8_t pgaGainFlags;
  uint8_t pgaGainAdjValue;
  uint8_t pgaGainAdjArraySigned;
  uint8_t pgaGainAdjAdd;
  uint8_t pgaGainAdjArrayWidth;
  uint8_t pgaGainAdjSigned;

  uint8_t* lnaOffsetData;
  uint32_t lnaOffsetDataSize;
  uint16_t lnaOffsetOtpLocation;
  uint8_t lnaOffsetAdjAdd;  // takes 16 bits in a backup
  uint8_t lnaOffsetFlags;
  uint8_t lnaOffsetAdjArrayWidth;
  uint8_t lnaOffsetAdjValue;
  uint8_t lnaOffsetAdjArraySigned;
  uint8_t lnaOffsetAdjSigned;

  uint8_t* hpAdderData;  // one HP adder value per line, or one HPF offset per byte of the baseline
  uint32_t hpAdderDataSize;

  uint8_t* pgaOffsetData;
  uint32_t pgaOffsetDataSize;
  uint16_t pgaOffsetOtpLocation;
  uint8_t pgaOffsetFlags;
  uint8_t pgaOffsetAdjValue;
  uint8_t pgaOffsetAdjArraySigned;
  uint8_t pgaOffsetAdjAdd;
  uint8_t pgaOffsetAdjArrayWidth;
  uint8_t pgaOffsetAdjSigned;

  scsOtpRomTagEntry_t* otpTags;  // the calibration area of the OTP ROM; a restored block has none
  uint32_t otpTagCount;
  uint32_t hpBaselineVariance;
  bool restored;  // from a backup, which does not store this
};

// Frees everything that a block owns, but not the block. Null is ignored.
JOX_API qebResult_t scsFreeCalParams(scsCalParams_t* pCalParams);

// Frees an array of OTP records with their data.
JOX_API qebResult_t scsFreeotpROMData(scsOtpRomTagEntry_t* pEntries, uint32_t count);
