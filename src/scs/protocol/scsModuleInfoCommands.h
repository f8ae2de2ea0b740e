// What a sensor module carries about itself: OTP tags, typed items and its customer and project ids.
#pragma once

#include "scs/protocol/scsCommand.h"

// One record of the one-time-programmable memory.
struct scsOtpRomTag_t {
  uint32_t tagWord;  // where the record lies
  uint8_t tagByte;
  uint32_t extendedTag;
  uint32_t length;
  uint8_t* pData;
};

// Finds the OTP records of a type; a tagCount of 0 asks for all. When there are any, *ppTags receives a new array;
// the caller frees each record's data and then the array.
JOX_API qebResult_t scsSensorOtpRomTagFind(scsSensor_t* hSensor, uint8_t selector, uint8_t tagType, uint8_t tagCount,
                                           uint8_t selectorFlags, uint32_t selectorWord, uint32_t* pFreeSpace,
                                           uint32_t* pTagsFound, scsOtpRomTag_t** ppTags);

// Reads a whole item, with its own length and type in front, into a new buffer for the caller to free.
JOX_API qebResult_t scsSensorIotaRead(scsSensor_t* hSensor, qebBlobData_s* pItem, uint16_t type, uint16_t flags);

// Reads the module's ids. A project id of 0 means that it has none.
JOX_API qebResult_t scsSensorCustidGet(scsSensor_t* hSensor, uint32_t* pCustomerId, uint32_t* pProjectId);

namespace scs {

// scsSensorCustidGet for which a firmware that turns the question down, as often as it is asked, is no failure, and
// leaves the ids as they are. A question that was never answered still is one: the module must not be taken for
// another.
qebResult_t readModuleIdsIfAny(scsSensor_t* hSensor, uint32_t& customerId, uint32_t& projectId);

}  // namespace scs
