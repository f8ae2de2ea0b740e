// The endpoint protocol of the sensor's firmware: a status word on endpoint 0, commands and replies on endpoint 1,
// fingerprint data on endpoint 2. Every wait is bounded. A context serves one thread at a time.
//
// Whatever reads the status fails with QEB_RESULT_SENSOR_RESET if the sensor reports that it has been reset.
#pragma once

#include <jox/qebTypes.h>

#include "pal/spi/qebDrvIoctl.h"

struct palSpiProtoContext_t;

// Start and stop the driver layer.
JOX_API qebResult_t palSpiProtoInit();
JOX_API qebResult_t palSpiProtoUnInit();

// A new context speaks the plain opcodes, and adds CRCs from the moment the sensor answers only the others.
JOX_API qebResult_t palSpiProtoOpen(const char* deviceName, palSpiProtoContext_t** phProto);
JOX_API qebResult_t palSpiProtoClose(palSpiProtoContext_t* hProto);

// Serves a device request with the operations below or hands it to the driver.
JOX_API qebResult_t palSpiProtoIoControl(palSpiProtoContext_t* hProto, qebDrvIoctlCode_t code, const void* in,
                                         uint32_t inLength, void* out, uint32_t outLength, uint32_t* pWritten,
                                         uint32_t reserved);

// The time-out of one palPipe_t. That of the fingerprint pipe is kept for callers, and governs no wait.
JOX_API qebResult_t spiSetPipeTimeout(palSpiProtoContext_t* ctx, uint32_t pipe, uint32_t ms);
JOX_API qebResult_t spiGetPipeTimeout(palSpiProtoContext_t* ctx, uint32_t pipe, uint32_t* pMs);

// Reads the status once the sensor is not busy. The 16-bit outputs may be null, and are 0xFFFF if the sensor has none.
JOX_API qebResult_t spiReadEp0Status(palSpiProtoContext_t* ctx, uint32_t* pStatus, uint16_t* pExStatus,
                                     uint16_t* pEp1InSize);

// The status as endpoint 1 sees it; any output may be null.
JOX_API qebResult_t spiGetSensorState(palSpiProtoContext_t* ctx, uint32_t* pReplyReady, uint32_t* pCmdReady,
                                      uint16_t* pReplySize);

// The status as endpoint 2 sees it: the bytes waiting, and whether they are the last.
JOX_API qebResult_t spiGetEp2Status(palSpiProtoContext_t* ctx, uint32_t* pByteCount, uint32_t* pComplete);

// Sets the state and the two counters; the record's other fields are left alone.
JOX_API qebResult_t spiGetDeviceState(palSpiProtoContext_t* ctx, palDeviceState_t* state);

// Writes a command and reads its reply. *pReplyLength is the capacity on entry and the reply's size on success.
JOX_API qebResult_t spiSendCmdToSensor(palSpiProtoContext_t* ctx, const uint8_t* cmd, uint32_t cmdLength,
                                       uint8_t* reply, uint32_t* pReplyLength);

// Reads fingerprint data, in whole lines until the sensor marks the end. A failure leaves both counts unwritten.
JOX_API qebResult_t spiReadFpData(palSpiProtoContext_t* ctx, uint8_t* buffer, uint32_t bufferSize, uint32_t minBytes,
                                  uint32_t* pBytesRead, uint32_t* pComplete);

// Reads and drops what endpoint 2 holds, for at most 100 ms.
JOX_API qebResult_t spiFlushFpData(palSpiProtoContext_t* ctx);
// Whether the last flush found endpoint 2 stuck, still claiming data after the flush's bound, and how many flushes
// have found it so since the library was loaded.
JOX_API bool spiFpDataStuck();
JOX_API uint32_t spiStuckFlushes();

// Writes to the sensor's test port, which has no CRC in either mode.
JOX_API qebResult_t spiWriteDftData(palSpiProtoContext_t* ctx, const uint8_t* data, uint32_t length);

// Resets the sensor over the bus.
JOX_API qebResult_t spiEpSelHardReset(palSpiProtoContext_t* ctx);

// Waits until the sensor is alive after a reset. Here the sensor's reset notice means success.
JOX_API qebResult_t spiFlushResetBit(palSpiProtoContext_t* ctx);
