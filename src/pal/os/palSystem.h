// The running program, dynamic libraries, sorting, and the sensor's byte order.
#pragma once

#include <jox/qebTypes.h>

// The path of the running program. Returns its length: 0, with an empty text, if it is unknown or does not fit.
JOX_API uint32_t palGetModuleFileName(char* buffer, uint32_t size);

// As dlopen and dlsym. Freeing returns 1 on success.
JOX_API void* palLoadLibrary(const char* name);
JOX_API void* palGetProcAddress(void* hLibrary, const char* symbolName);
JOX_API int palFreeLibrary(void* hLibrary);

// As qsort.
JOX_API void palSort(void* base, uint32_t count, uint32_t size, int (*compare)(const void*, const void*));

// Sensor data are little-endian.
JOX_API uint16_t palHostToSensor16(uint16_t value);
JOX_API uint32_t palHostToSensor32(uint32_t value);
JOX_API uint16_t palSensorToHost16(uint16_t value);
JOX_API uint32_t palSensorToHost32(uint32_t value);
