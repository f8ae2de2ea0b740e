// The process's one handle of the sensor, and the only door to its transport. Nothing here locks: callers serialize.
#pragma once

#include <jox/qebTypes.h>

#include "pal/spi/qebDrvIoctl.h"

struct palSensor;

// The first open opens the device; later ones return the same handle, whatever name they give, and count it.
JOX_API qebResult_t palSensorOpen(const char* deviceName, palSensor** phSensor);

// Gives one open back. The last one closes the device.
JOX_API qebResult_t palSensorClose(palSensor* hSensor);

// Sends any request. One that the transport does not serve counts as done.
JOX_API qebResult_t palSensorSend(palSensor* hSensor, qebDrvIoctlCode_t code, const void* src, uint32_t srcLength,
                                  void* dst, uint32_t dstLength, uint32_t* pBytesWritten, uint32_t reserved);

// Exchanges one firmware command. The reply's length is its capacity on entry and its size on success.
JOX_API qebResult_t palSensorSendCmdData(palSensor* hSensor, const qebBlobData_s* pCmdBuff, qebBlobData_s* pReplyBuff);

// Reads fingerprint data until at least `minBytes` have come (0: no such limit), the buffer is full or the sensor ends
// the transfer, in which case *pComplete is 1. A pause of 20 ms in the data is a sensor failure.
JOX_API qebResult_t palSensorReadFpData(palSensor* hSensor, void* buffer, uint32_t bufferSize, uint32_t minBytes,
                                        uint32_t* pBytesWritten, uint32_t* pComplete);

// Drops the fingerprint data that the sensor still holds.
JOX_API qebResult_t palSensorFlushFpData(palSensor* hSensor);

// Waits until the sensor is alive again after a reset, and consumes its reset notice.
JOX_API qebResult_t palSensorRemount(palSensor* hSensor);

// Start-up sets the SPI clock; shutdown has nothing to undo.
JOX_API qebResult_t palSensorStartup(palSensor* hSensor);
JOX_API qebResult_t palSensorShutdown(palSensor* hSensor);

// Pulls the sensor's reset line.
JOX_API qebResult_t palSensorReset(palSensor* hSensor);

// Enables (1) or disables the sensor; `power` 1 also switches its supply. Enabling resets it.
JOX_API qebResult_t palSensorEnable(palSensor* hSensor, uint32_t bEnable, uint32_t power);

// Suspend disables the sensor; resume enables it with the `power` of the last suspend.
JOX_API qebResult_t palSensorSuspend(palSensor* hSensor, uint32_t power);
JOX_API qebResult_t palSensorResume(palSensor* hSensor);

// The time-out of one palPipe_t, in milliseconds.
JOX_API qebResult_t palSensorSetPipeTimeout(palSensor* hSensor, uint32_t pipe, uint32_t ms);
JOX_API qebResult_t palSensorGetPipeTimeout(palSensor* hSensor, uint32_t pipe, uint32_t* pMs);

// The time-outs of the reply and the command pipe, in that order.
JOX_API qebResult_t palSensorGetPipeTimeouts(palSensor* hSensor, uint32_t* pReplyMs, uint32_t* pRequestMs);

// Arms the one-shot data-ready listener. While one is armed, a second arming changes nothing.
JOX_API qebResult_t palSensorEventListenStart(palSensor* hSensor, uint32_t data, palDeviceEventCallback_t callback,
                                              void* ctx);

// Disarms the listener. A callback that the worker has already taken may still run after this returns.
JOX_API qebResult_t palSensorEventListenCancel(palSensor* hSensor, uint32_t eventType);

// The bare object, without a device: what open and close build on.
JOX_API qebResult_t palSensorAlloc(palSensor** ppSensor, const char* name);
JOX_API qebResult_t palSensorFree(palSensor* hSensor);

// Writes the object's fields to the log.
JOX_API void palDbgPrintSensor(palSensor* hSensor);
