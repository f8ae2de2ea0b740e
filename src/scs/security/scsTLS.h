// The secure channel to the firmware, as the rest of the library sees it. Everything here takes the device's
// `hSSLLock`; the caller holds a device reference.
#pragma once

#include <cstdint>

#include "scs/scsSensor.h"

// The most that record protection adds to a message: header, IV, MAC and padding.
inline constexpr uint32_t SCS_TLS_RECORD_OVERHEAD = 69;

// Establishes the session from the host partition, or resumes a suspended one. A sensor that breaks the protocol
// gives 202, and stored keys that are missing or wrong give 204; other failures are passed on. After a failure no
// context is left.
JOX_API qebResult_t scsTLSEstablishSessionEx(scsSensor_t* hSensor);

// One step of the above. A failing step answers 0; its result comes with the call that sets `*pDone`.
JOX_API qebResult_t scsTLSEstablishSession(scsSensor_t* hSensor, uint32_t* pDone);

// In a session, frees the request and replaces it with its protected record. Whenever a context exists, also adds
// the record overhead to the length of `pReply`, which may be null.
JOX_API qebResult_t scsTLSEncrypt(scsSensorDevice_t* pDevice, uint8_t** ppRequest, uint32_t* pRequestLength,
                                  qebBlobData_s* pReply);

// In a session, checks the reply and leaves its plaintext at the start of the buffer. After a 202 the session
// must be closed.
JOX_API qebResult_t scsTLSDecrypt(scsSensorDevice_t* pDevice, uint8_t* pReply, uint32_t* pReplyLength);

// 1 or 0.
JOX_API uint32_t scsTLSIsInSecureSession(scsSensorDevice_t* pDevice);
// 1 while a session is established, or suspended so that the next establishment resumes it; else 0.
JOX_API uint32_t scsTLSHasSession(scsSensorDevice_t* pDevice);
JOX_API uint32_t scsTLSIsCloseAlertSent(scsSensorDevice_t* pDevice);

// The session's key length in bytes; 0 and result 204 without a session.
JOX_API qebResult_t scsTLSGetSessionKeyLength(scsSensorDevice_t* pDevice, uint8_t* pKeyLength);

// Ends the session for good, telling the sensor when `sendAlert` is 1.
JOX_API qebResult_t scsTLSSessionClose(scsSensorDevice_t* pDevice, uint32_t sendAlert);

// Ends the session but keeps what the next establishment needs to resume it.
JOX_API qebResult_t scsTLSSuspendSession(scsSensorDevice_t* pDevice, uint32_t sendAlert);

// Exports the resumption data, wrapped, in a buffer that the caller frees. Without any, the blob is left alone.
JOX_API qebResult_t scsTLSDataGet(scsSensorDevice_t* pDevice, qebBlobData_s* pBlob);

// Makes a suspended session from exported data. Does nothing when a context exists.
JOX_API qebResult_t scsTLSDataRestore(scsSensorDevice_t* pDevice, const qebBlobData_s* pBlob);

// Wipes and frees a context, if there is one, and clears the pointer.
JOX_API void scsTLSCtxFree(scsTLSClntCtx_t** ppCtx);
