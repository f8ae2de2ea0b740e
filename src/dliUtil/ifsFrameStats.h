// Measures of a whole 8-bit frame: its grey levels and the ridge activity of its rows and columns.
//
// `cols` is also the row stride, `firstCol` the first column behind the line header, and every `step`th row or column
// is looked at. A frame with nothing to measure gives zeros.
#pragma once

#include <jox/qebTypes.h>

#include <cstdint>

constexpr uint32_t IFS_HISTOGRAM_BINS = 16;
constexpr uint32_t IFS_MAX_PROFILE = 80;

struct ifsFrameStats_t {
  uint16_t threshold;
  uint16_t hysteresis;
  uint16_t count;
  uint16_t above;  // samples above threshold + hysteresis
  uint16_t below;  // samples below threshold - hysteresis
  uint16_t medianBin;
  uint16_t histogram[IFS_HISTOGRAM_BINS];
};

struct ifsVarStats_t {
  uint16_t threshold;
  uint16_t hysteresis;
  uint16_t count;
  uint16_t above;
  uint16_t below;
  uint16_t average;
  uint16_t first;  // the extent of the finger; both 0 when there is none
  uint16_t last;
  uint16_t profile[IFS_MAX_PROFILE];
};
static_assert(sizeof(ifsVarStats_t) == 176);

// Adds a diagonal sample of the frame to a record that the caller has zeroed. `step` is a power of two.
JOX_API void IFSget2DFrameStats(const uint8_t* frame, uint32_t step, uint32_t rows, uint32_t cols, uint32_t firstCol,
                                ifsFrameStats_t* pStats, uint32_t threshold, uint32_t hysteresis);

// Gives the average activity of the rows and the shares above and not above the threshold; returns the latter.
JOX_API uint32_t IFSget2DFrameVariance(const uint8_t* frame, uint32_t step, uint32_t rows, uint32_t cols,
                                       uint32_t firstCol, uint32_t threshold, uint32_t* pAverage,
                                       uint32_t* pPercentAbove, uint32_t* pPercentBelow);

// Profiles the activity of the rows, or of the columns (the central ones of a large frame), and returns its average.
JOX_API uint32_t IFSget2DFrameVarStats(const uint8_t* frame, uint32_t step, uint32_t rows, uint32_t cols,
                                       uint32_t firstCol, ifsVarStats_t* pStats, uint32_t threshold,
                                       uint32_t hysteresis);
JOX_API uint32_t IFSget2DFrameColVarStats(const uint8_t* frame, uint32_t step, uint32_t rows, uint32_t cols,
                                          uint32_t firstCol, ifsVarStats_t* pStats, uint32_t threshold,
                                          uint32_t hysteresis);

// The mean absolute difference of two profiles.
JOX_API uint32_t CompareFrameVarStats(const ifsVarStats_t* pStatsA, const ifsVarStats_t* pStatsB);

namespace dliUtil {

// The ridge activity of one row: the differences between pixels three apart, leaving out four at each end.
uint32_t rowActivity(const uint8_t* row, uint32_t cols, uint32_t firstCol);

}  // namespace dliUtil
