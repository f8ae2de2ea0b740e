// Raw frames of an area sensor, and the measures by which they are compared.
#pragma once

#include "scs/protocol/scsFrameCommands.h"

namespace ifsGubrin {

// The blocks by which frame selection measures coverage; a frame holds at least one.
constexpr uint32_t kCoverageBlockRows = 18;
constexpr uint32_t kCoverageBlockColumns = 14;
// The variance, in getBlockVariance16's unit, above which a block holds skin.
constexpr uint32_t kCoveredVariance = 150;

// Whether the image window lies inside the frame and is of a size that can be measured and enhanced.
bool hasUsableWindow(const scsFrameDimension_t& dimension);

// Sets every block of about 8x8 pixels that holds no skin, being weak and without ridges, to the mean of all such
// pixels. What the sensor leaves where no finger lies is the same under every finger, and must not become ridges.
void flattenBareBlocks(int16_t* frame, uint32_t rows, uint32_t columns);

// The bytes of one raw frame.
uint64_t rawFrameSize(const scsFrameDimension_t& dimension);

}  // namespace ifsGubrin

// Copies the image window out of a raw frame.
JOX_API void extractFrame(const uint8_t* frame, const scsFrameDimension_t* pDimension, int16_t* destination,
                          uint32_t columns, uint32_t rows);

// The percentage of 8x8 blocks that, their means aside, differ by no more than `threshold` in sum; 0 without blocks.
JOX_API int32_t compareFrame(const int16_t* previous, const int16_t* current, uint32_t columns, uint32_t rows,
                             int32_t threshold);

// The percentage of the blocks of a centred grid whose variance exceeds the threshold; 0 without blocks.
JOX_API uint32_t getFingerCoverage(const int16_t* frame, uint32_t rows, uint32_t columns, uint32_t columnGap,
                                   uint32_t rowGap, uint32_t blockColumns, uint32_t blockRows, uint32_t columnMargin,
                                   uint32_t rowMargin, uint32_t varianceThreshold);

// 0 to 100: low for a frame with empty, saturated or dark-ended rows, or with many steep drops.
JOX_API int32_t getFrameQuality(const int16_t* frame, uint32_t rows, uint32_t columns);

// Erodes a two-level image n times, and returns it. The scratch holds one image.
JOX_API uint8_t* bwerode(uint8_t* image, uint8_t* scratch, uint32_t width, uint32_t height, int32_t n);
JOX_API int32_t sqrti(int32_t x);
JOX_API int32_t k_abs(int32_t x);
