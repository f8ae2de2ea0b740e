// A named device behind the transport protocol that its name selects. Each named request builds its record and passes
// the protocol's result on unchanged; "pal/spi/palSensor.h" tells what they do.
#pragma once

#include <jox/qebTypes.h>

#include "pal/spi/qebDrvIoctl.h"

struct palDevice_t;

// Start and stop the protocol layer. A failed start shows later, as a failed open.
JOX_API qebResult_t palDevProtoInit();
JOX_API qebResult_t palDevProtoUnInit();

// A name that contains "spi" or "torv" selects the SPI protocol; there is no other.
JOX_API qebResult_t palDeviceOpen(const char* name, palDevice_t** phDevice);

// The object is gone afterwards, whatever the protocol answers.
JOX_API qebResult_t palDeviceClose(palDevice_t* hDevice);

JOX_API qebResult_t palDeviceIoControl(palDevice_t* hDevice, qebDrvIoctlCode_t code, const void* src,
                                       uint32_t srcLength, void* dst, uint32_t dstLength, uint32_t* pBytesWritten,
                                       uint32_t reserved);

JOX_API qebResult_t palDeviceEnable(palDevice_t* hDevice, uint32_t bEnable, uint32_t power);
JOX_API qebResult_t palDeviceReset(palDevice_t* hDevice);
JOX_API qebResult_t palDeviceSuspend(palDevice_t* hDevice, uint32_t power);
JOX_API qebResult_t palDeviceResume(palDevice_t* hDevice);
JOX_API qebResult_t palDeviceRemount(palDevice_t* hDevice);
JOX_API qebResult_t palDeviceStartup(palDevice_t* hDevice);
JOX_API qebResult_t palDeviceShutdown(palDevice_t* hDevice);
JOX_API qebResult_t palDeviceEventListen(palDevice_t* hDevice, uint32_t data, palDeviceEventCallback_t callback,
                                         void* ctx);
JOX_API qebResult_t palDeviceEventCancel(palDevice_t* hDevice, uint32_t eventType);
JOX_API qebResult_t palDeviceCmdSend(palDevice_t* hDevice, const qebBlobData_s* pCmdBuff, qebBlobData_s* pReplyBuff);
JOX_API qebResult_t palDeviceFpDataRead(palDevice_t* hDevice, void* buffer, uint32_t bufferSize, uint32_t minBytes,
                                        uint32_t* pBytesWritten, uint32_t* pComplete);
JOX_API qebResult_t palDeviceFpDataFlush(palDevice_t* hDevice);
JOX_API qebResult_t palDeviceSetPipeTimeout(palDevice_t* hDevice, uint32_t pipe, uint32_t ms);
JOX_API qebResult_t palDeviceGetPipeTimeout(palDevice_t* hDevice, uint32_t pipe, uint32_t* pMs);
