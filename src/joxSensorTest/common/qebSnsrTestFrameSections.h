// The records of the sections that capture frames or judge them.
#pragma once

#include "joxSensorTest/common/qebSnsrTestSections.h"

// A rectangle with inclusive bounds. An end of 0 or less counts back from the frame's last column or row.
struct qebSnsrTestBounds_t {
  uint16_t colStart;
  int16_t colEnd;
  uint16_t rowStart;
  int16_t rowEnd;
};

// ---- Capturing

struct qebSnsrTestCollGpDesc_t {
  uint16_t linesPerFrame;
  uint16_t lineLength;
  uint8_t colOffset;  // leading bytes of each line that are not pixels
  uint16_t cmdLength;
  const uint8_t* pCmd;

  pal::Bytes command() const { return {pCmd, cmdLength}; }
};

struct qebSnsrTestCollFrmsSetup_t {
  enum Flags : uint32_t {
    kStimulus = 0x00001,
    kIgnoreCollectionError = 0x00002,
    kApplyLineCorrection = 0x00004,  // not acted on
    kLineAverage = 0x00040,
    kCalcStdDev = 0x00080,
    kDecode = 0x00100,
    kScaleRaw = 0x00200,
    kScaleCalculated = 0x00400,
    kCalcRawAverage = 0x01000,
    kSaveGpCmd = 0x02000,
    kUseSavedGpCmd = 0x04000,
    kSkipCalculation = 0x10000,
    kContinueCollection = 0x20000,
    kCenterIsTotalFrames = 0x40000,
  };

  qebSnsrTestSectHdr_t hdr;
  uint32_t flags;
  uint32_t getDataWaitTime;  // not used
  int16_t discardFrames;     // with kContinueCollection: the frames to add
  int16_t collectFrames;
  int16_t maxAttempts;
  int16_t centerValue;
  int16_t avStartPxl;
  int16_t avEndPxl;
  int16_t corrStartPxl;
  int16_t corrEndPxl;
  int16_t scaleMultiply;
  int16_t scaleDivide;
  int16_t advProcStartPxl;  // these two are not used
  int16_t advProcEndPxl;
  uint8_t stdDevScale;
  const qebSnsrTestCollGpDesc_t* pGpDesc;  // may be null
};

// A GET_PRINT command, and which of its line-update groups take what.
struct qebSnsrTestGpDesc_t {
  uint16_t linesPerFrame;
  uint16_t lineLength;
  uint8_t colOffset;
  uint8_t headerLength;  // where the parameters start: 5, or 4 without the command id
  uint8_t rxGroup;       // not used
  uint8_t lnaLeftGroup;
  uint8_t lnaRightGroup;
  uint8_t pgaLeftGroup;
  uint8_t pgaRightGroup;
  uint8_t firstPerPixelGroup;
  uint16_t cmdLength;
  const uint8_t* pCmd;

  pal::Bytes command() const { return {pCmd, cmdLength}; }
};

struct qebSnsrTestFrameCounts_t {
  uint8_t discard;
  uint8_t collect;
  uint8_t maxAttempts;
};

struct qebSnsrTestPxlPxlGpSetup_t {
  enum Flags : uint32_t {
    kApplyLnaLeft = 0x000001,
    kApplyLnaRight = 0x000002,
    kApplyPgaLeft = 0x000004,
    kApplyPgaRight = 0x000008,
    kSkipPerPixelCal = 0x000100,
    kRotateLines = 0x000200,    // the line-update logic of the first Kelto2 variant
    kSecondVariant = 0x000400,  // that of the second; not acted on
    kTrimCommand = 0x000800,
    kIgnoreCollectionError = 0x001000,
    kGetCorrectionData = 0x010000,
    kFineTune = 0x020000,
    kScoreCompare = 0x040000,
    kScoreSubtractDc = 0x080000,
    kFineTuneWithPixelCheck = 0x100000,
    kScorePerLine = 0x200000,
    kScoreSubtractDcWithStep = 0x400000,
  };

  qebSnsrTestSectHdr_t hdr;
  uint32_t flags;
  uint32_t getDataWaitTime;  // not used
  qebSnsrTestFrameCounts_t coarse;
  qebSnsrTestFrameCounts_t fine;
  int16_t minDelta;
  int32_t scaleMultiply;
  int32_t scaleDivide;
  int16_t trimBytes;
  uint8_t otpLines[5];  // the frame lines whose corrections the OTP holds
  uint32_t scoreLimit;
  uint32_t scoreDivisor;
  const qebSnsrTestGpDesc_t* pGpDesc;  // may be null
};

struct qebSnsrTestFDetScrPatchSetup_t {
  enum Flags : uint32_t {
    kApplyLnaLeft = 0x1,
    kApplyLnaRight = 0x2,
    kSkipPerPixelCal = 0x4,
    kApplyPerPixelCal = 0x8,
  };

  qebSnsrTestSectHdr_t hdr;
  uint32_t flags;
  const qebSnsrTestGpDesc_t* pGpDesc;  // may be null
  uint32_t initialPatchId;             // 0 for none, like the next
  uint32_t fDetPatchId;
};

// ---- Judging

inline constexpr uint32_t QEB_SNSR_TEST_INCLUDE_ZONE = 0x1;

namespace snsrTest {

// In a result record. A zone that is not included keeps its place.
inline constexpr uint32_t kValuesPerZone = 3;
inline constexpr uint32_t kRxSpreadValues = 9;

constexpr bool isIncluded(const auto& zone) { return (zone.flags & QEB_SNSR_TEST_INCLUDE_ZONE) != 0; }

}  // namespace snsrTest

struct qebSnsrTestSnrZone_t {
  uint16_t flags;
  qebSnsrTestBounds_t bounds;
  uint8_t trimPercentLow;
  uint8_t trimPercentHigh;
};

struct qebSnsrTestRxStdDev_t {
  uint32_t flags;  // none is defined
  uint16_t firstRow;
  int16_t lastRow;
  uint16_t firstCol;
  int16_t lastCol;
};

struct qebSnsrTestSnrSetup_t {
  enum Flags : uint32_t {
    kBaselineCorrect = 0x01,
    kLineCorrect = 0x02,
    kSaveSignal = 0x04,
    kUseHistogram = 0x10,
  };

  qebSnsrTestSectHdr_t hdr;
  uint32_t flags;
  uint16_t centerValueX10;
  uint16_t avStartPxl;
  int16_t avEndPxl;
  uint16_t corrStartPxl;  // these two are not used
  int16_t corrEndPxl;
  const qebSnsrTestRxStdDev_t* pRxStdDev;  // may be null
  std::span<const qebSnsrTestSnrZone_t> zones;
};

struct qebSnsrTestWhiteNoiseZone_t {
  uint32_t flags;
  qebSnsrTestBounds_t bounds;
};

struct qebSnsrTestWhiteNoiseSetup_t {
  qebSnsrTestSectHdr_t hdr;
  uint32_t flags;  // none is defined
  std::span<const qebSnsrTestWhiteNoiseZone_t> zones;
};

struct qebSnsrTestBaselineFrmSetup_t {
  enum Flags : uint16_t { kUseRawFrame = 0x1, kSkipNoiseCheck = 0x2 };

  qebSnsrTestSectHdr_t hdr;
  uint16_t flags;
  qebSnsrTestBounds_t bounds;
  int16_t highThreshold;
  int16_t lowThreshold;
  uint8_t maxRowFails;
  uint8_t maxColFails;
  uint8_t maxCsctFails;
  uint8_t maxCsctGroups;
  int16_t maxRowStdDev;
  int16_t maxColStdDev;
  int16_t noiseThreshold;
};

struct qebSnsrTestPxlResponseSetup_t {
  enum Flags : uint16_t { kUseRawFrame = 0x1, kUseSignalFrame = 0x2 };

  qebSnsrTestSectHdr_t hdr;
  uint16_t flags;
  qebSnsrTestBounds_t bounds;
  uint16_t threshold;
  uint8_t maxRowFails;
  uint8_t maxColFails;
  uint8_t maxCsctFails;
  uint8_t maxCsctGroups;
  int16_t pxlMultiply;
  int16_t pxlDivide;
  int16_t centerValue;
};

struct qebSnsrTestPxlUniformSetup_t {
  enum Flags : uint32_t { kUseRawFrame = 0x1 };

  qebSnsrTestSectHdr_t hdr;
  uint32_t flags;
  qebSnsrTestBounds_t bounds;
  uint16_t thresholdX10;
};

struct qebSnsrTestRange_t {
  int32_t max;
  int32_t min;
};

struct qebSnsrTestGubrinSnrLimits_t {
  qebSnsrTestRange_t snr;
  qebSnsrTestRange_t signal;
  qebSnsrTestRange_t noise;
};

struct qebSnsrTestGubrinSnrParams_t {
  int32_t frameCount;  // these three are not used
  int32_t width;
  int32_t height;
  int32_t rowStart;
  int32_t rowEnd;  // exclusive, like colEnd
  int32_t colStart;
  int32_t colEnd;
  int32_t reserved;
  qebSnsrTestGubrinSnrLimits_t overall;
  qebSnsrTestGubrinSnrLimits_t zone;
};
static_assert(sizeof(qebSnsrTestGubrinSnrParams_t) == 80);

struct qebSnsrTestGubrinSnrSetup_t {
  qebSnsrTestSectHdr_t hdr;
  uint32_t flags;  // none is defined
  qebSnsrTestGubrinSnrParams_t params;
};
