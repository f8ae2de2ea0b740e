// The sections that prepare a capture, collect frames, and measure what was collected.
#pragma once

#include "joxSensorTest/executionEngine/qebSnsrTestSection.h"

namespace snsrTest {

// What a section reports if the frame that it is to measure was never collected.
inline constexpr qebResult_t kNoData = QEB_RESULT_GEN_NULL_POINTER;

}  // namespace snsrTest

// ---- Preparing the GET_PRINT command that later collections use

// Fills in the OTP's offsets, measures a correction for each pixel, and compares those with the OTP's reference lines.
JOX_API qebSnsrTestSectFn_t qebSnsrTestBldPxlPxlGp2;
JOX_API uint16_t qebSnsrTestBldPxlPxlGp2CRC(const qebSnsrTestPxlPxlGpSetup_t* pSetup);

struct qebSnsrTestGp2CollParams_t {
  uint32_t flags;  // the setup's
  uint8_t discardCount;
  uint8_t averageCount;
  uint8_t maxAttempts;
  uint8_t idxDiscarded;  // where among the result values these three counts go
  uint8_t idxAttempts;
  uint8_t idxGood;
  char title[200];
};

// Captures frames and averages them into `pAvFrame`. What goes wrong is noted in the 18 values, not returned.
JOX_API qebResult_t qebSnsrTestBldGp2CollAvFr(joxDevice_t* hDevice, qebSnsrTestGpCmd_t* pGpCmd,
                                              torvTestFrameData_t* pAvFrame, const qebSnsrTestGp2CollParams_t* pParams,
                                              int32_t* values, qebSnsrTestCtx_t* pCtx);

// Has a test patch score the finger detector, and takes offsets and corrections from it. The patch stays loaded.
JOX_API qebSnsrTestSectFn_t qebSnsrTestFDetScrPatch;
JOX_API uint16_t qebSnsrTestFDetScrPatchCRC(const qebSnsrTestFDetScrPatchSetup_t* pSetup);

// A status that is not 0 is returned, and noted in the 7 values. A reply that does not fill `reply` is an error.
JOX_API qebResult_t qebSnsrTestFDetScrPatchSendCommand(joxDevice_t* hDevice, const uint8_t* command,
                                                       uint32_t commandLength, uint8_t* reply, uint32_t replyLength,
                                                       int32_t* values);

// Builds the command from the patch's data, and saves it in the context.
JOX_API qebResult_t qebSnsrTesFDetScrPatchtBldPxlPxlGp(joxDevice_t* hDevice,
                                                       const qebSnsrTestFDetScrPatchSetup_t* pSetup,
                                                       const uint8_t* pLnaOffsetTagData, uint32_t lnaOffsetTagDataLen,
                                                       const uint8_t* pPerPixelCalData, uint16_t perPixelCalDataLen,
                                                       int32_t* values, qebSnsrTestCtx_t* pSnsrTestCtx);

// ---- Collecting

// Captures frames with or without the stimulus, and leaves each pixel's average and noise in the context.
JOX_API qebSnsrTestSectFn_t qebSnsrTestCollFrms;
JOX_API uint16_t qebSnsrTestCollFrmsCRC(const qebSnsrTestCollFrmsSetup_t* pSetup);

// A copy of the command that the setup asks for. Why there is none is noted in the values, not returned.
JOX_API qebResult_t qebSnsrTestCollFrmsGetGpCmd(const qebSnsrTestCollFrmsSetup_t* pSetup, int32_t* values,
                                                uint32_t valueCount, qebSnsrTestGpCmd_t* pGpCmd,
                                                qebSnsrTestCtx_t* pCtx);

// ---- Measuring, without a word to the sensor

// Without the stimulus: pixels out of range, pixels unlike their neighbours, and the noise.
JOX_API qebSnsrTestSectFn_t qebSnsrTestBaselineFrm;
JOX_API qebSnsrTestSectFn_t qebSnsrTestPxlUniform;
JOX_API qebSnsrTestSectFn_t qebSnsrTestWhiteNoise;

// With it: signal, noise and their ratio by zone, and pixels that do not respond.
JOX_API qebSnsrTestSectFn_t qebSnsrTestSnr;
JOX_API qebSnsrTestSectFn_t qebSnsrTestPxlResponseFrm;

// The area sensors' SNR, from the two frames of their boot-loader patch. This one section judges by itself, by limits
// in its setup: its bin is 0 unless all were measured and met.
JOX_API qebSnsrTestSectFn_t qebSnsrTestGubrinSnr;

inline constexpr uint32_t QEB_SNSR_TEST_GUBRIN_ZONES = 6;

// Each array holds the zones, and then the whole test area.
struct qebSnsrTestGubrinSnrResults_t {
  int32_t passed;
  int32_t signal[QEB_SNSR_TEST_GUBRIN_ZONES + 1];
  int32_t noise[QEB_SNSR_TEST_GUBRIN_ZONES + 1];
  int32_t snr[QEB_SNSR_TEST_GUBRIN_ZONES + 1];
};
static_assert(sizeof(qebSnsrTestGubrinSnrResults_t) == 22 * sizeof(int32_t));

// Frame 1 is the image of the stimulus and frame 2 each pixel's noise. After a failure all results are 0.
JOX_API qebResult_t CalculateSNR(const int16_t* frame1, const int16_t* frame2,
                                 const qebSnsrTestGubrinSnrParams_t* params, qebSnsrTestGubrinSnrResults_t* results,
                                 uint32_t columns, uint32_t rows);

// Convolves, with zeros beyond the edges. Returns 1, or 0 for a bad argument.
JOX_API int32_t convolve2D(const int32_t* in, int32_t* out, int32_t width, int32_t height, const int32_t* kernel,
                           int32_t kernelWidth, int32_t kernelHeight);

// Sorts values[first] to values[last].
JOX_API void quicksort(int32_t* values, int32_t first, int32_t last);
