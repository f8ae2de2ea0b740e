#include "joxSensorTest/common/frameMath.h"
#include "joxSensorTest/common/torvTestGetPrint.h"
#include "pal/debug/palTrace.h"
#include "pal/os/palOwners.h"

using namespace snsrTest;

namespace {

constexpr uint32_t kNotScored = 32767;

using Line = std::span<const int16_t>;

bool fits(const torvTestPpcScoreParams_t& params, uint32_t lineCount, const torvTestFrameData_t& corr) {
  return params.scoreDivisor != 0 && lineCount != 0 && lineCount <= TORV_TEST_PPC_SCORE_LINES &&
         std::ranges::max(std::span{params.lineIndex, lineCount}) < corr.rows;
}

qebResult_t replaceFrame(torvTestFrameData_t& frame, uint16_t cols, uint16_t rows) {
  pal::Buffer<int16_t> values;
  QEB_CHECK(values.allocate(uint32_t{cols} * rows));
  if (frame.pData != nullptr) pal::deallocate(frame.pData);
  frame = {cols, rows, values.release()};
  return QEB_RESULT_OK;
}

// Lays the reference and every `step`-th correction of its lines side by side, in the two frames of `params`.
qebResult_t gatherLines(const torvTestFrameData_t& corr, const int8_t* otp, uint16_t length, uint32_t step,
                        torvTestPpcScoreParams_t& params) {
  QEB_CHECK(replaceFrame(params.otpLines, length, params.lineCount));
  QEB_CHECK(replaceFrame(params.calLines, length, params.lineCount));
  std::copy_n(otp, valuesOf(params.otpLines).size(), params.otpLines.pData);
  for (size_t line = 0; line < params.lineCount; ++line) {
    const int16_t* corrections = corr.pData + size_t{params.lineIndex[line]} * length * step;
    for (size_t i = 0; i < length; ++i) rowOf(params.calLines, line)[i] = static_cast<int8_t>(corrections[i * step]);
  }
  return QEB_RESULT_OK;
}

int32_t truncatedMean(Line line) {
  int32_t sum = 0;
  for (const int16_t value : line) sum += value;
  return sum / static_cast<int32_t>(line.size());
}

uint64_t squaredDifferences(auto reference, Line corrections, int32_t offset) {
  uint64_t sum = 0;
  for (size_t i = 0; i < corrections.size(); ++i) {
    const int64_t difference = reference[i] - corrections[i] - offset;
    sum += static_cast<uint64_t>(difference * difference);
  }
  return sum;
}

// A sum that wrapped could make the worst unit look like the best.
uint32_t scoreOf(uint64_t squares, const torvTestPpcScoreParams_t& params) {
  return static_cast<uint32_t>(std::min<uint64_t>(squares / params.scoreDivisor, INT32_MAX));
}

enum class Scores : uint8_t { kTotal, kEachLine };

qebResult_t scoreWithoutDc(const torvTestFrameData_t* corr, const int8_t* otp, uint32_t otpLength, uint32_t step,
                           torvTestPpcScoreParams_t* params, Scores kind, uint32_t* score) {
  if (!hasData(corr) || otp == nullptr || params == nullptr || score == nullptr) return QEB_RESULT_GEN_NULL_POINTER;
  const uint32_t lineCount = params->lineCount;
  if (!fits(*params, lineCount, *corr) || otpLength > corr->cols / step * lineCount) return QEB_RESULT_GEN_BAD_PARAM;
  std::fill_n(score, kind == Scores::kEachLine ? lineCount : 1, kNotScored);
  const auto length = static_cast<uint16_t>(otpLength / lineCount);
  if (length == 0) return QEB_RESULT_OK;
  QEB_CHECK(gatherLines(*corr, otp, length, step, *params));

  uint64_t total = 0;
  for (size_t line = 0; line < lineCount; ++line) {
    const Line reference = rowOf(params->otpLines, line);
    const Line corrections = rowOf(params->calLines, line);
    const uint64_t squares =
        squaredDifferences(reference, corrections, truncatedMean(reference) - truncatedMean(corrections));
    if (kind == Scores::kEachLine) score[line] = scoreOf(squares, *params);
    total += squares;
  }
  if (kind == Scores::kTotal) *score = scoreOf(total, *params);
  return QEB_RESULT_OK;
}

}  // namespace

qebResult_t torvTestCalcPerPxl5LnCalVarFromOTP(const torvTestFrameData_t* corr, const int8_t* otp, uint32_t otpLength,
                                               torvTestPpcScoreParams_t* params, uint32_t* score) {
  if (!hasData(corr) || otp == nullptr || params == nullptr || score == nullptr) return QEB_RESULT_GEN_NULL_POINTER;
  *score = UINT32_MAX;
  if (!fits(*params, TORV_TEST_PPC_SCORE_LINES, *corr) || otpLength != TORV_TEST_PPC_SCORE_LINES * corr->cols) {
    return QEB_RESULT_GEN_BAD_PARAM;
  }

  uint64_t total = 0;
  for (size_t line = 0; line < TORV_TEST_PPC_SCORE_LINES; ++line) {
    total += squaredDifferences(otp + line * corr->cols, rowOf(*corr, params->lineIndex[line]), 0);
  }
  *score = scoreOf(total, *params);
  return QEB_RESULT_OK;
}

qebResult_t torvTestCalcPerPxl5LnCalVarFromOTP_2(const torvTestFrameData_t* corr, const int8_t* otp, uint32_t otpLength,
                                                 torvTestPpcScoreParams_t* params, uint32_t* score) {
  return scoreWithoutDc(corr, otp, otpLength, 1, params, Scores::kTotal, score);
}

qebResult_t torvTestCalcPerPxl5LnCalVarFromOTP_3(const torvTestFrameData_t* corr, const int8_t* otp, uint32_t otpLength,
                                                 torvTestPpcScoreParams_t* params, uint32_t* score) {
  return scoreWithoutDc(corr, otp, otpLength, 2, params, Scores::kTotal, score);
}

qebResult_t torvTestCalcPerPxl5LnCalVarFromOTP_5lineEach(const torvTestFrameData_t* corr, const int8_t* otp,
                                                         uint32_t otpLength, torvTestPpcScoreParams_t* params,
                                                         uint32_t* score) {
  return scoreWithoutDc(corr, otp, otpLength, 1, params, Scores::kEachLine, score);
}
