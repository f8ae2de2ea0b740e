// The one connection to the sensor's kernel driver: transfers, hardware controls and the data-ready listener.
#pragma once

#include <jox/qebTypes.h>

#include "pal/spi/qebDrvIoctl.h"

struct palSpiDriverContext_t;

// Create and free the holder of the context. Shutdown does not close an open context.
JOX_API qebResult_t palSpiDriverStartup();
JOX_API qebResult_t palSpiDriverShutdown();

// Opens the node and starts listening to the driver. A second open shares the context without counting, so one close
// ends it for all.
JOX_API qebResult_t palSpiDriverOpen(const char* name, palSpiDriverContext_t** phDriver);
JOX_API qebResult_t palSpiDriverClose(palSpiDriverContext_t* hDriver);

// One transfer each: read-only, write-only and full-duplex. A short one is not noticed.
JOX_API qebResult_t palSpiDriverRead(palSpiDriverContext_t* hDriver, uint8_t* buffer, uint32_t length);
JOX_API qebResult_t palSpiDriverWrite(palSpiDriverContext_t* hDriver, const uint8_t* buffer, uint32_t length);
JOX_API qebResult_t palSpiDriverWriteRead(palSpiDriverContext_t* hDriver, uint32_t length, const uint8_t* txBuffer,
                                          uint8_t* rxBuffer);

// Serves the requests that concern the driver rather than the firmware: reset, power, clock, orientation, listener.
JOX_API qebResult_t palSpiDriverIoControl(palSpiDriverContext_t* hDriver, qebDrvIoctlCode_t code, const void* in,
                                          uint32_t inLength, void* out, uint32_t outLength, uint32_t* pWritten,
                                          uint32_t reserved);
