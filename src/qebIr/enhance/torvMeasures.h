// Scalar measures of a raw frame. Percentages are truncated; a measure with nothing to count gives 0 unless it says
// otherwise.
#pragma once

#include <jox/qebTypes.h>

#include <cstdint>

// The worst of: the share of rows, and of columns, that are busy (a quarter of their pixels beyond the level); of rows
// with some quiet pixels; of row ends above `edgeLevel`; and 100 less the number of drops beyond `stepLimit`.
JOX_API uint32_t torv_img_qualityCore(const int16_t* image, int32_t rows, int32_t cols, int32_t rowLevel,
                                      int32_t columnLevel, int32_t quietLevel, int32_t edgeLevel, int32_t stepLimit);
JOX_API uint32_t torv_img_qualityFixed(const int16_t* image, int32_t rows, int32_t cols);

// The same components, down the columns.
JOX_API uint32_t torv_img_busyColumnsPct(const int16_t* image, int32_t rows, int32_t cols, int32_t level);
JOX_API uint32_t torv_img_quietColumnsPct(const int16_t* image, int32_t rows, int32_t cols, int32_t level);
JOX_API uint32_t torv_img_edgeRowsPct(const int16_t* image, int32_t rows, int32_t cols, int32_t level);
JOX_API uint32_t torv_img_verticalStepScore(const int16_t* image, int32_t rows, int32_t cols, int32_t limit);

// The health of the worst of four interleaved groups of columns: saturated pixels and flat columns count against it.
JOX_API uint32_t torv_img_columnGroupScore(const int16_t* image, int32_t rows, int32_t cols);

namespace enhance {

// What a measure found over the blocks of a grid centred on an image: how many blocks there are, how many measured
// above the level, and the sum of all their measures.
struct BlockSurvey {
  int32_t blocks;
  int32_t above;
  int64_t total;

  [[nodiscard]] int32_t average() const { return blocks > 0 ? static_cast<int32_t>(total / blocks) : 0; }
};

// The variance of each block, in units of 256, against `level`. Blocks are spaced by the gaps and kept off the edges
// by the margins.
BlockSurvey surveyBlockVariance(const int16_t* image, int32_t rows, int32_t cols, int32_t gapX, int32_t gapY,
                                int32_t blockWidth, int32_t blockHeight, int32_t marginX, int32_t marginY,
                                int32_t level);

// The sum of the differences between each 8x8 block of two images, their means aside, against `limit`.
BlockSurvey surveyBlockDeltas(const int16_t* imageA, const int16_t* imageB, int32_t cols, int32_t rows, int32_t limit);

}  // namespace enhance

// The share of the blocks of a centred grid whose variance, in units of 256, exceeds `level`.
JOX_API uint32_t torv_img_blockVariancePct(const int16_t* image, int32_t rows, int32_t cols, int32_t gapX, int32_t gapY,
                                           int32_t blockWidth, int32_t blockHeight, int32_t marginX, int32_t marginY,
                                           int32_t level);

// 1 when at least `percentage` of the 8x8 blocks, their means aside, differ by no more than `limit` in sum.
JOX_API int32_t torv_img_similarBlocks(const int16_t* imageA, const int16_t* imageB, int32_t cols, int32_t rows,
                                       int32_t limit, int32_t percentage);

// The share of the 8x8 blocks that are not deep inside an area with contrast; 100 without blocks.
JOX_API uint32_t detect_wet(const int16_t* image, int32_t rows, int32_t cols, void* map);
JOX_API uint32_t detect_wet_memsize(int32_t rows, int32_t cols);

// The standard deviation of the largest magnitudes of the 8x8 blocks.
JOX_API uint32_t detect_edginess(const int16_t* image, int32_t rows, int32_t cols, void* map);
JOX_API uint32_t detect_edginess_memsize(int32_t rows, int32_t cols);
