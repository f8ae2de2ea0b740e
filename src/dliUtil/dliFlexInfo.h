// The flex table: one constant row for each variant of the sensor module.
#pragma once

#include <jox/qebTypes.h>

#include <cstdint>

// Bits of dliFlexInfo_t::calCaps: the calibration modules that a variant supports.
enum dliCalCap_t : uint32_t {
  DLI_CAL_CAP_LNA_OFFSET = 0x01,
  DLI_CAL_CAP_HP_ADDER_OFFSET = 0x02,
  DLI_CAL_CAP_CF1 = 0x04,
  DLI_CAL_CAP_WOF2 = 0x08,  // and SCM WOF
  DLI_CAL_CAP_LNA_GAIN = 0x10,
  DLI_CAL_CAP_PGA_GAIN = 0x20,
  DLI_CAL_CAP_PGA_OFFSET = 0x40,
  DLI_CAL_CAP_HPF_BASELINE = 0x80,  // pixel to pixel; a raw baseline is then not validated
};

// Values of dliFlexInfo_t::lineFormat. Every variant in the table has the time-slot layout.
enum dliLineFormat_t : uint32_t {
  DLI_LINE_FORMAT_HEADER_WIDTH = 1,  // each line's header names its sample width
  DLI_LINE_FORMAT_TABLE_WIDTH = 2,
  DLI_LINE_FORMAT_PELLORY = 3,
};

constexpr uint16_t DLI_FLEX_ID_GENERIC = 1;  // all area sensors: they report their own geometry
constexpr uint32_t DLI_OTP_VALIDATION_LINES = 5;
constexpr uint32_t DLI_MAX_INTERPOLATE_RANGES = 7;

// Pixels of a line that carry no signal; both ends of a range are included.
struct dliInterpolateRanges_t {
  uint8_t count;
  uint8_t reserved;
  uint8_t first[DLI_MAX_INTERPOLATE_RANGES];
  uint8_t last[DLI_MAX_INTERPOLATE_RANGES];
};
static_assert(sizeof(dliInterpolateRanges_t) == 16);

// A variant's defaults for frame selection.
struct frameSelParam {
  uint16_t fingerPresentThresh;
  uint16_t fingerAbsentThresh;
  uint8_t fastSettleThresh;
  uint8_t settleThresh;
};
static_assert(sizeof(frameSelParam) == 6);

// The sensor outputs that wake-on-finger drives.
struct wof2Config {
  struct Run {
    uint16_t start;
    uint16_t count;
  };
  Run runs[3];
  const uint8_t* wof2SOConfig;  // one byte for each output of the three runs
};

// The receivers that wake-on-finger listens to.
struct wof2RxSelConfig {
  uint32_t config;
  uint32_t leftRightLength;
  uint32_t wof2Length;
  const uint8_t* wof2RxSelLeftRightArray;
  const uint8_t* wof2RxSelWof2Array;
};

// The lines on which the HPF baseline is checked against the OTP calibration data.
using qeb_otp_validation_lineIndex = uint32_t[DLI_OTP_VALIDATION_LINES];

struct dliFlexInfo_t {
  uint16_t flexId;
  uint16_t aux0;
  uint16_t swipeParam;          // image column at which the segment facing the motion strip begins
  uint16_t unpackedLineLength;  // bytes, header included
  uint16_t lineSpacing;         // from the motion strip to the image row, in the unit of pitchY
  uint16_t pitchX;
  uint16_t pitchY;
  uint16_t resolutionX;
  uint16_t resolutionY;
  uint16_t rows;  // lines in a frame; 1 marks a swipe sensor
  uint16_t rxRepeat;
  uint16_t fingerPresentThresh;
  uint16_t wovarLevelLow;
  uint16_t wovarLevelHigh;
  uint32_t calCaps;  // dliCalCap_t bits
  uint32_t aux1;
  uint32_t aux2;
  uint32_t lineFormat;  // dliLineFormat_t
  uint8_t aux3;
  uint8_t primarySel;
  uint16_t columns;
  const uint8_t* pPriPixelLayout;  // two bytes a column
  uint8_t aux4;
  uint8_t secondarySel;
  uint16_t secondaryPixels;        // the motion strip of a swipe sensor
  const uint8_t* pSecPixelLayout;  // two bytes a secondary pixel
  const uint8_t* pSecToPriMap;     // likewise
  const uint8_t* pReceiverLayout;  // one byte a receiver line
  const void* pAux5;
  const dliInterpolateRanges_t* pInterpolRanges;
  const wof2Config* pWof2Config;
  const frameSelParam* pFrameSelParam;
  const wof2RxSelConfig* pWof2RxSelConfig;
  uint16_t hpfScaleNum;
  uint16_t hpfScaleDen;
  const uint32_t* pOtpValidationLineIndex;  // a qeb_otp_validation_lineIndex
  uint16_t twoStageHpfCal;
  uint16_t midQuartileNormalize;
  uint16_t pgaGainVarianceThresh;
  uint16_t aux6;
  uint32_t imagerModeFlag;
  uint32_t hpfCalOption;
  uint32_t fwDecodedBaseline;  // 1: CDM-16 baselines arrive decoded
};

// Returns the row of a flex id, or null (with an error line) when there is none.
JOX_API const dliFlexInfo_t* dliFindFlexInfo(uint32_t flexId);
