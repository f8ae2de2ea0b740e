// Commands that carry a caller's opaque data to the firmware and bring its opaque answer back.
#pragma once

#include "scs/protocol/scsCommand.h"

// What the caller's output buffers must hold, in bytes.
inline constexpr uint32_t SCS_SECURE_WRAP_MAX_SIZE = 1024;
inline constexpr uint32_t SCS_APP_RESPONSE_MAX_SIZE = 3072;

// Has the firmware wrap a block of data.
JOX_API qebResult_t scsSensorSecureWrap(scsSensor_t* hSensor, uint16_t selector, const uint8_t* pInData,
                                        uint16_t inDataLength, uint8_t* pOutData, uint16_t* pOutDataLength);

// Passes an application's request, of less than 64 KiB, to the firmware.
JOX_API qebResult_t scsSensorAppRequest(scsSensor_t* hSensor, uint32_t selector, uint32_t requestLength,
                                        const uint8_t* pRequestData, uint32_t* pResponseDataLength,
                                        uint8_t* pResponseData);
