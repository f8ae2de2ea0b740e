// Connected regions of texture: how large they are and how many gaps they have.
#pragma once

#include <jox/qebTypes.h>

#include <cstdint>

#include "qebIr/enhance/plane.h"

// The `marker` that asks for contours to be drawn into the contour map, which may otherwise be null.
constexpr int32_t TORV_IMG_MARK_CONTOURS = 49;

// An area is a convex hull; its gaps are 255 times the sum over it of the squared distance to the nearest texture.
struct torv_img_regionStats_t {
  int32_t largeGaps;  // all regions of more than 150 pixels
  int32_t largeArea;
  int32_t mainGaps;  // the largest region
  int32_t mainArea;
  int32_t gradientSum;
};

// Texture is where the smoothed diagonal gradient exceeds `level`. Leaves a torv_img_regionStats_t, all zero if there
// is no texture, at the start of the word-aligned work memory, and returns its largeGaps.
JOX_API int32_t torv_img_regionStats(const int16_t* image, int32_t rows, int32_t cols, int32_t level, void* work);
JOX_API uint32_t torv_img_regionStatsWorkSize(int32_t rows, int32_t cols);

// Numbers the 8-connected regions of a mask of 0 and 1 from 1 on, by tracing their contours, and returns how many
// there are. Background next to a contour is labelled -1, the rest 0. The outermost pixels should be background.
JOX_API int32_t torv_img_labelRegions(const uint8_t* mask, int32_t rows, int32_t cols, int32_t* labels,
                                      int32_t* contourMap, int32_t marker);

// The steps of the labelling; here the outermost pixels must be background. Directions go clockwise from 0, east.
JOX_API void torv_img_traceContour(const uint8_t* mask, int32_t cols, int32_t* labels, int32_t* contourMap, int32_t row,
                                   int32_t col, int32_t label, int32_t direction, int32_t marker);
JOX_API void torv_img_nextContourPixel(const uint8_t* mask, int32_t cols, int32_t* labels, int32_t* row, int32_t* col,
                                       int32_t* direction);

// The squared Euclidean distance to the nearest set pixel.
JOX_API void torv_img_distanceTransform2d(int32_t* out, const uint8_t* mask, int32_t rows, int32_t cols, void* scratch);
// out[q] is the least of (q - p)^2 + in[p]. The scratch holds 2n + 1 words.
JOX_API void torv_img_distanceTransform1d(int32_t* out, const int32_t* in, int32_t n, void* scratch);
JOX_API uint32_t torv_img_distanceTransformWorkSize(int32_t rows, int32_t cols);

namespace enhance {

// Labels a mask whose regions may touch the edge: its outermost ring is replaced by the next one in.
int32_t labelUpToBorder(Plane<uint8_t> mask, int32_t* labels);

// The pixel count of each label, indexed by it.
std::span<int32_t> regionSizes(Plane<const int32_t> labels, int32_t regions, Scratch scratch);

}  // namespace enhance
