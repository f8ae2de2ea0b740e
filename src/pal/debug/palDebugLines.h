// What the files of the debug facility share.
#pragma once

#include <cstdarg>

#include "pal/debug/palDebug.h"
#include "pal/os/palStaticMutex.h"

namespace pal::debug {

// Guards the slots, the line buffers, the ring and the modules' names. It is taken only for a line that is written,
// and whoever holds it across a line's fragments keeps that line whole even in the shared overflow slot.
extern StaticMutex gMutex;

// Runs the first initialization if it is due. The mutex must be held.
void start(uint32_t systems);

// TPI_DbgPrintf with an argument list.
void appendToLine(const char* format, va_list args);

}  // namespace pal::debug
