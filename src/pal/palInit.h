// Start-up and shutdown of the platform layer. Neither is counted: every call does its work again.
#pragma once

#include <jox/qebTypes.h>

// Sets up the platform's debug module, seeds the random generator and readies the SPI layers. On failure everything is
// shut down again and the failing step's result is returned.
JOX_API qebResult_t palInit();

// Stops the SPI layers and then cryptography, always both; returns the first failure.
JOX_API qebResult_t palUnInit();

// Initializes the platform's debug module as "pal" and writes its initialization lines.
JOX_API void _palDbgInit();
JOX_API void palDbgInit();
