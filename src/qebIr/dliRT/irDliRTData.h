// The sensor's byte stream: lines of a fixed length, which the transport cuts into blocks anywhere.
#pragma once

#include "qebIr/dliRT/irDliCtx.h"

// Feeds the lines of one block to the engine or the frame assembly, and keeps an incomplete last one for the next
// block. Damaged bytes are skipped. `pLagRecord`, with its mode set, is given when lines have a trailer.
JOX_API qebResult_t irDliRTTomsilData(irDliCtx_t* h, const uint8_t* pData, uint32_t length, uint32_t frames,
                                      uint32_t* pComplete, uint32_t* pFingerDetected, uint32_t* pFingerSettled,
                                      uint32_t* pFingerOnSensor, qebIrSensorLagRecord_t* pLagRecord);

// Feeds the lines before the last line start of a block, the newest first, as older than all others.
JOX_API qebResult_t irDliRTTomsilPrependedData(irDliCtx_t* h, const uint8_t* pData, uint32_t length,
                                               const uint32_t* pComplete, qebIrSensorLagRecord_t* pLagRecord);

// Copies the trailer at the end of a line. A mode without one, or a line too short for it, leaves the record alone.
JOX_API void irDliReadLineTrailer(uint32_t mode, uint32_t lineLength, const uint8_t* pLine,
                                  qebIrSensorLagRecord_t* pLagRecord);

namespace dliRT {

// Whether the finger has left or come to rest, given what the engine made of the line in the line buffer.
bool swipeHasEnded(irDliCtx_t& h, qebResult_t lineResult);

}  // namespace dliRT
