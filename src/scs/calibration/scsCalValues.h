// Views of the calibration parameter block, so that one piece of code serves each of its kinds of values.
#pragma once

#include <array>

#include "pal/os/palBytes.h"
#include "pal/os/palOwners.h"
#include "scs/calibration/scsCalParams.h"

namespace scs {

// One of the block's buffers.
struct CalBuffer {
  uint8_t*& data;
  uint32_t& size;

  pal::MutableBytes bytes() const { return {data, data != nullptr ? size : 0}; }

  void replace(pal::Buffer<> contents) const {
    pal::deallocate(data);
    size = contents.size();
    data = contents.release();
  }
  void clear() const { replace({}); }
};

// A buffer of per-line values with the description of their packing.
struct CalValues : CalBuffer {
  uint16_t& otpLocation;
  uint8_t& flags;
  uint8_t& adjValue;
  uint8_t& adjArraySigned;
  uint8_t& adjAdd;
  uint8_t& adjArrayWidth;
  uint8_t& adjSigned;

  // Values that are all equal pack into no bytes, so after a restore only the description tells of them.
  bool exist() const { return data != nullptr || (adjArrayWidth == 0 && adjAdd != 0); }
};

inline CalBuffer rxMapOf(scsCalParams_t& block) { return {block.rxMapData, block.rxMapDataSize}; }
inline CalBuffer hpAdderOf(scsCalParams_t& block) { return {block.hpAdderData, block.hpAdderDataSize}; }
CalValues cf1Of(scsCalParams_t& block);
CalValues cf2Of(scsCalParams_t& block);  // derived from CF1, whose OTP record it shares
CalValues lnaGainOf(scsCalParams_t& block);
CalValues pgaGainOf(scsCalParams_t& block);
CalValues lnaOffsetOf(scsCalParams_t& block);
CalValues pgaOffsetOf(scsCalParams_t& block);

// All buffers, in the order of a backup.
std::array<CalBuffer, 8> buffersOf(scsCalParams_t& block);

// Frees a block with all it owns. Accepts null.
void destroyCalParams(scsCalParams_t* block);

}  // namespace scs
