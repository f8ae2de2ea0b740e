// Helpers of the diagnostic-file code.
#pragma once

#include <jox/qebTypes.h>

#include <cstdio>

// Expands `count` 4-bit pixels, high nibble first, to 8 bits each (nibble * 16). Works in place. An odd count leaves
// the last pixel unwritten.
JOX_API void fclUnpack4bitArray(const uint8_t* packed, uint8_t* pixels, uint32_t count);

// The size of an open file, or -1. The position is kept.
JOX_API int32_t fclGetFileSize(FILE* file);

// Copies `path` into a new tracked buffer and appends `extension` unless the path contains it anywhere.
JOX_API qebResult_t fclAppendExtentionToPath(char** pathOut, const char* extension, const char* path);

// Inserts bytes at `offset`, moving the rest of the file up, and leaves the position at the end.
JOX_API qebResult_t fclInsertDataToFile(FILE* file, const uint8_t* data, uint32_t size, uint32_t offset);

// Copy word tables between host and sensor byte order; both arrays may be the same.
JOX_API void _HostToSensor32Array(uint32_t* destination, const uint32_t* source, uint32_t count);
JOX_API void _SensorToHost32Array(uint32_t* destination, const uint32_t* source, uint32_t count);
