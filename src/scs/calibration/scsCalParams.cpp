/*
 * Gives uniform access to the groups of fields in a calibration parameter block and frees what the
 * block owns. The views hold references, so a write through one lands in the block, which must
 * outlive it. buffersOf lines the views up as plain buffers, and both the backup code and
 * scsFreeCalParams walk that list. The OTP records are not in it and are freed by a function of
 * their own.
 */
#include "scs/calibration/scsCalValues.h"
#include "scs/protocol/scsModuleInfoCommands.h"

namespace scs {

CalValues cf1Of(scsCalParams_t& block) {
  return {{block.cf1Data, block.cf1DataSize},
          block.cf1OtpLocation,
          block.cf1Flags,
          block.cf1AdjValue,
          block.cf1AdjArraySigned,
          block.cf1AdjAdd,
          block.cf1AdjArrayWidth,
          block.cf1AdjSigned};
}

// A write to the location, flags or adjustment value through this view changes CF1 as well.
CalValues cf2Of(scsCalParams_t& block) {
  return {{block.cf2Data, block.cf2DataSize},
          block.cf1OtpLocation,
          block.cf1Flags,
          block.cf1AdjValue,
          block.cf2AdjArraySigned,
          block.cf2AdjAdd,
          block.cf2AdjArrayWidth,
          block.cf2AdjSigned};
}

CalValues lnaGainOf(scsCalParams_t& block) {
  return {{block.lnaGainData, block.lnaGainDataSize},
          block.lnaGainOtpLocation,
          block.lnaGainFlags,
          block.lnaGainAdjValue,
          block.lnaGainAdjArraySigned,
          block.lnaGainAdjAdd,
          block.lnaGainAdjArrayWidth,
          block.lnaGainAdjSigned};
}

CalValues pgaGainOf(scsCalParams_t& block) {
  return {{block.pgaGainData, block.pgaGainDataSize},
          block.pgaGainOtpLocation,
          block.pgaGainFlags,
          block.pgaGainAdjValue,
          block.pgaGainAdjArraySigned,
          block.pgaGainAdjAdd,
          block.pgaGainAdjArrayWidth,
          block.pgaGainAdjSigned};
}

// The view is filled by position, and the block declares these members in another order. Swapping
// two of the byte references would still compile.
CalValues lnaOffsetOf(scsCalParams_t& block) {
  return {{block.lnaOffsetData, block.lnaOffsetDataSize},
          block.lnaOffsetOtpLocation,
          block.lnaOffsetFlags,
          block.lnaOffsetAdjValue,
          block.lnaOffsetAdjArraySigned,
          block.lnaOffsetAdjAdd,
          block.lnaOffsetAdjArrayWidth,
          block.lnaOffsetAdjSigned};
}

CalValues pgaOffsetOf(scsCalParams_t& block) {
  return {{block.pgaOffsetData, block.pgaOffsetDataSize},
          block.pgaOffsetOtpLocation,
          block.pgaOffsetFlags,
          block.pgaOffsetAdjValue,
          block.pgaOffsetAdjArraySigned,
          block.pgaOffsetAdjAdd,
          block.pgaOffsetAdjArrayWidth,
          block.pgaOffsetAdjSigned};
}

// A buffer left out here would be neither backed up nor freed.
std::array<CalBuffer, 8> buffersOf(scsCalParams_t& block) {
  return {cf1Of(block),     cf2Of(block),       rxMapOf(block),   lnaGainOf(block),
          pgaGainOf(block), lnaOffsetOf(block), hpAdderOf(block), pgaOffsetOf(block)};
}

void destroyCalParams(scsCalParams_t* block) {
  // The contents go first, as their pointers lie in the block.
  scsFreeCalParams(block);
  pal::destroy(block);
}

}  // namespace scs

qebResult_t scsFreeCalParams(scsCalParams_t* pCalParams) {
  if (pCalParams == nullptr) return QEB_RESULT_OK;
  // Clearing leaves the packing fields alone, so exist() can still be true for values with width 0
  // and a non-zero adjAdd.
  for (const scs::CalBuffer& buffer : scs::buffersOf(*pCalParams)) buffer.clear();
  // Resetting pointer and count lets the block be freed again or refilled.
  return scsFreeotpROMData(std::exchange(pCalParams->otpTags, nullptr), std::exchange(pCalParams->otpTagCount, 0));
}

qebResult_t scsFreeotpROMData(scsOtpRomTagEntry_t* pEntries, uint32_t count) {
  if (pEntries == nullptr) return QEB_RESULT_OK;
  // The data goes before the array that holds its pointers, and `count` must be the array's true
  // length.
  for (scsOtpRomTagEntry_t& entry : std::span{pEntries, count}) pal::deallocate(entry.pData);
  pal::deallocate(pEntries);
  return QEB_RESULT_OK;
}
