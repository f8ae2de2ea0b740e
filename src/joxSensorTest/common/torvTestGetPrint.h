// Editing the line-update groups of a GET_PRINT command in place, the arithmetic of per-pixel corrections, and their
// comparison with the reference lines in the OTP.
//
// The corrections of a frame fill consecutive groups of one 32-bit element per line: the first group holds columns 0
// to 3 as signed bytes, the next 4 to 7, and so on. Nothing here reads or writes outside the command: what would do so
// gives QEB_RESULT_GEN_BAD_PARAM, as does a divisor of 0.
#pragma once

#include "joxSensorTest/common/torvTestFrame.h"

inline constexpr uint32_t TORV_TEST_GP_TRACKED_GROUPS = 8;

struct torvTest2DGpInfo_t {
  // The caller's.
  uint8_t* pCmd;
  uint16_t cmdLength;
  uint16_t headerLength;  // 5, or 4 without the command id

  uint16_t qntyLines;
  uint16_t lineLength;
  uint16_t linesPerFrame;
  uint16_t lnUpdOffset;  // like the group offsets, from the start of the command
  uint16_t groupCount;
  uint16_t groupsTracked;
  uint16_t groupOffset[TORV_TEST_GP_TRACKED_GROUPS];
};

inline constexpr uint32_t TORV_TEST_PPC_ROTATE_LINES = 0x1;     // every group but the first runs one line late
inline constexpr uint32_t TORV_TEST_PPC_USE_CORRECTIONS = 0x2;  // write the correction frame as it is

struct torvTestPpcLnUpdParams_t {
  uint32_t flags;
  uint32_t firstGroup;
  int32_t scaleMultiply;
  int32_t scaleDivide;
};

// Correct a pixel that the first step could not bring back further, and leave all final corrections in their frame.
inline constexpr uint32_t TORV_TEST_PPC_EXTRAPOLATE = 0x1;

struct torvTestPpcRatioParams_t {
  uint32_t flags;
  int32_t scaleMultiply;
  int32_t scaleDivide;
  int16_t minDelta;  // a pixel that moved less is taken to have the nominal ratio
};

inline constexpr uint32_t TORV_TEST_PPC_SCORE_LINES = 5;

struct torvTestPpcScoreParams_t {
  uint32_t scoreDivisor;
  uint8_t lineIndex[TORV_TEST_PPC_SCORE_LINES];  // the lines of the frame that the OTP holds
  uint8_t lineCount;
  // What was compared. The caller zeroes both beforehand and frees their data with palPrfFree, also after a failure.
  torvTestFrameData_t otpLines;
  torvTestFrameData_t calLines;
};

// Finds the data of a parameter. QEB_RESULT_GEN_NO_MORE_ENTRIES if there is none of that id.
JOX_API qebResult_t torvTestGetGpParamStart(const uint8_t* params, uint32_t length, uint32_t paramId,
                                            const uint8_t** payload);

// Fills in everything after the caller's three fields.
JOX_API qebResult_t torvTestGet2DGpInfoFromCmd(torvTest2DGpInfo_t* info);

// Overwrites the command from the start of a tracked group's array on.
JOX_API qebResult_t torvTestGpRepLnUpGrpPayload(const torvTest2DGpInfo_t* info, uint32_t group, const uint8_t* data,
                                                uint32_t length);

// Writes the corrections that pull `frame` to the middle level into the command and, if given, into `corr`. `ratio`,
// if given, replaces the scale with one in thousandths for each pixel. QEB_RESULT_GEN_ERROR for too few groups.
JOX_API qebResult_t torvTest2dGpPerPixelCalLnUpdate(const torvTest2DGpInfo_t* info, const torvTestFrameData_t* frame,
                                                    const torvTestPpcLnUpdParams_t* params, torvTestFrameData_t* corr,
                                                    const torvTestFrameData_t* ratio);

// Each pixel's correction steps per level, in thousandths, from how far `corr` moved it from `coarse` to `fine`.
JOX_API qebResult_t torvTest2dGpPpcRatioCalc(const torvTestFrameData_t* coarse, const torvTestFrameData_t* fine,
                                             torvTestFrameData_t* corr, torvTestFrameData_t* ratio,
                                             const torvTestPpcRatioParams_t* params);

// The squared differences between the corrections and five whole reference lines, over the divisor.
JOX_API qebResult_t torvTestCalcPerPxl5LnCalVarFromOTP(const torvTestFrameData_t* corr, const int8_t* otp,
                                                       uint32_t otpLength, torvTestPpcScoreParams_t* params,
                                                       uint32_t* score);

// The same for `lineCount` lines with each line's mean taken out; for a reference of every second column; and with
// one score for each line.
JOX_API qebResult_t torvTestCalcPerPxl5LnCalVarFromOTP_2(const torvTestFrameData_t* corr, const int8_t* otp,
                                                         uint32_t otpLength, torvTestPpcScoreParams_t* params,
                                                         uint32_t* score);
JOX_API qebResult_t torvTestCalcPerPxl5LnCalVarFromOTP_3(const torvTestFrameData_t* corr, const int8_t* otp,
                                                         uint32_t otpLength, torvTestPpcScoreParams_t* params,
                                                         uint32_t* score);
JOX_API qebResult_t torvTestCalcPerPxl5LnCalVarFromOTP_5lineEach(const torvTestFrameData_t* corr, const int8_t* otp,
                                                                 uint32_t otpLength, torvTestPpcScoreParams_t* params,
                                                                 uint32_t* score);
