#include "joxSensorTest/common/torvTestMeasures.h"

#include <array>

#include "joxSensorTest/common/frameMath.h"
#include "pal/debug/palTrace.h"

using namespace snsrTest;

namespace {

constexpr int32_t kLevels = 256;
using Histogram = std::array<uint32_t, kLevels>;

bool areTrims(uint16_t low, uint16_t high) { return low < kPerMille && high < kPerMille; }

// How many bins from one end it takes to hold `wanted` values.
int32_t binsHolding(auto bin, auto end, int64_t wanted) {
  int32_t bins = 0;
  for (int64_t held = 0; held < wanted && bin != end; ++bins) held += *bin++;
  return bins;
}

void describeSignalParameters(const CalcBlock& block, const torvTestFrameData_t& frame, const char* areaLabel,
                              const torvTestHistSigParams_t& params) {
  block.text("Parameters\n");
  block.size("Frame Data", frame);
  block.area(areaLabel, params.area);
  block.text("  Signal Low Trim Percent =, %d.%d\n", params.lowTrim / 10, params.lowTrim % 10);
  block.text("  Signal High Trim Percent =, %d.%d\n", params.highTrim / 10, params.highTrim % 10);
  block.text("  In-coming Signal Scale Mult =, %d\n", params.scaleMult);
  block.text("  In-coming Signal Scale Div =, %d\n", params.scaleDiv);
}

struct Mean {
  void add(int32_t term) {
    sum += term;
    ++count;
  }
  int32_t value() const { return scaled(sum, 1, count); }

  int64_t sum = 0;
  int32_t count = 0;
};

void summarize(const Mean& even, const Mean& odd, torvTestLineStats_t& stats) {
  stats.average = Mean{even.sum + odd.sum, even.count + odd.count}.value();
  stats.percentBelow = scaled(stats.average - stats.min, 100, stats.average);
  stats.percentAbove = scaled(stats.max - stats.average, 100, stats.average);
  stats.maxPercent = std::max(stats.percentBelow, stats.percentAbove);
  stats.evenAverage = even.value();
  stats.evenCount = even.count;
  stats.oddAverage = odd.value();
  stats.oddCount = odd.count;
  const auto [smaller, larger] = std::minmax(stats.evenAverage, stats.oddAverage);
  stats.evenOddRatioX100 = scaled(larger, 100, smaller);
}

void describeLineResults(const CalcBlock& block, const torvTestLineStats_t& stats, bool averages) {
  const auto lineValue = [&](const char* averageFormat, const char* stdDevFormat, int32_t value) {
    if (averages) {
      block.text(averageFormat, value);
    } else {
      block.text(stdDevFormat, value / 10, value % 10);
    }
  };
  block.text("Results\n");
  lineValue("  Minimum Line Av =, %d\n", "  Minimum Line StdDev =, %d.%d\n", stats.min);
  lineValue("  Average Line Av =, %d\n", "  Average Line StdDev =, %d.%d\n", stats.average);
  lineValue("  Maximum Line Av =, %d\n", "  MaximumLine StdDev =, %d.%d\n", stats.max);
  block.text("  Maximum Percent Variance Below Average =, %d\n", stats.percentBelow);
  block.text("  Maximum Percent Variance Above Average =, %d\n", stats.percentAbove);
  block.text("  Maximum Percent Variance=, %d\n", stats.maxPercent);
  lineValue("  Average Even Line Av =, %d\n", "  Average Even Line StdDev =, %d.%d\n", stats.evenAverage);
  lineValue("  Average Odd Line Av =, %d\n", "  Average Odd Line StdDev =, %d.%d\n", stats.oddAverage);
  block.text("  Qnty Ln included in Even Average =, %d\n", stats.evenCount);
  block.text("  Qnty Ln included in Odd Average =, %d\n", stats.oddCount);
  block.text("  Even / Odd StdDev Ratio =, %d.%02d\n", stats.evenOddRatioX100 / 100, stats.evenOddRatioX100 % 100);
}

torvTestHistSigParams_t signalParamsOf(const torvTestAreaSnrParams_t& params) {
  return {params.area, params.lowTrim, params.highTrim, params.sigMult, params.sigDiv};
}

qebResult_t measureSignal(const torvTestFrameData_t* frame, const torvTestAreaSnrParams_t& params, int32_t& signal,
                          qebSnsrTestCtx_t* ctx) {
  if (params.useHist != 0) {
    const torvTestHistSigParams_t histParams = signalParamsOf(params);
    int16_t width = 0;
    QEB_CHECK(torvTestCalcSigUsing8BitHist(frame, &histParams, &width, ctx));
    signal = width;
    return QEB_RESULT_OK;
  }
  const int32_t high = torvTestGetValForPerDistFromAreaDataInt16(frame, &params.area, kPerMille - params.highTrim);
  const int32_t low = torvTestGetValForPerDistFromAreaDataInt16(frame, &params.area, params.lowTrim);
  signal = high - low + scaled(1, params.sigMult, params.sigDiv);  // both ends count, as in the histogram
  return QEB_RESULT_OK;
}

qebResult_t measureNoise(const torvTestFrameData_t* frame, const torvTestAreaSnrParams_t& params, int32_t& noise,
                         qebSnsrTestCtx_t* ctx) {
  if (params.noiseIsDelta != 0) {
    const torvTestStdDevEstParams_t estParams{params.area, params.stdDevEstMult, params.stdDevEstDiv};
    uint32_t estimate = 0;
    QEB_CHECK(torvTestStdDevEstFromFrameDelta(frame, &estParams, &estimate, ctx));
    noise = static_cast<int32_t>(estimate);
    return QEB_RESULT_OK;
  }
  torvTestAreaStats_t stats{};
  QEB_CHECK(torvTestCalcAreaStatsInt16(frame, &params.area, &stats));
  noise = stats.average;
  return QEB_RESULT_OK;
}

}  // namespace

qebResult_t torvTestCalcSigUsing8BitHist(const torvTestFrameData_t* frame, const torvTestHistSigParams_t* params,
                                         int16_t* signal, qebSnsrTestCtx_t* ctx) {
  if (!hasData(frame) || params == nullptr || signal == nullptr) return QEB_RESULT_GEN_NULL_POINTER;
  if (!contains(*frame, params->area) || !areTrims(params->lowTrim, params->highTrim)) return QEB_RESULT_GEN_BAD_PARAM;

  Histogram histogram{};
  forEachIn(*frame, params->area, [&](int16_t value) {
    ++histogram[std::clamp(scaled(value, params->scaleDiv, params->scaleMult), 0, kLevels - 1)];
  });
  const uint32_t count = pixelCount(params->area);
  const int32_t low = binsHolding(histogram.begin(), histogram.end(), scaled(count, params->lowTrim, kPerMille)) - 1;
  const int32_t high =
      kLevels - binsHolding(histogram.rbegin(), histogram.rend(), scaled(count, params->highTrim, kPerMille));
  *signal = saturated(scaled(std::min(high - low + 1, kLevels - 1), params->scaleMult, params->scaleDiv));

  const CalcBlock block{ctx};
  block.text("\nCalculate Area Signal Data Start\n");
  describeSignalParameters(block, *frame, "  Signal  Area", *params);
  block.text("Results\n");
  block.text("  Hist Data=");
  for (const uint32_t bin : histogram) block.text(", %5d ", bin);
  block.text("\n  Low Signal Value =, %d\n", low);
  block.text("  High Signal Value =, %d\n", high);
  block.text("  Signal =, %d\n", *signal);
  block.text("\nCalculate Area Signal Data End\n\n");
  return QEB_RESULT_OK;
}

qebResult_t torvTestCalcLnStdDevInFrame(const torvTestFrameData_t* frame, const torvTestLineParams_t* params,
                                        torvTestLineStats_t* stats, qebSnsrTestCtx_t* ctx) {
  if (!hasData(frame) || params == nullptr || stats == nullptr) return QEB_RESULT_GEN_NULL_POINTER;
  const torvTestArea_t& area = params->area;
  if (!contains(*frame, area)) return QEB_RESULT_GEN_BAD_PARAM;

  const bool averages = (params->flags & TORV_TEST_LINE_AVERAGE) != 0;
  const CalcBlock block{ctx};
  block.text("\nCalculate Line Data Start\n");
  block.text("       Frame Line");
  for (uint32_t row = area.rowStart; row <= area.rowEnd; ++row) block.text(", %6d", row);
  block.text("\n%s", averages ? "Line Av          " : "Line StdDev (x10)");

  *stats = {.min = INT32_MAX};
  Mean even;
  Mean odd;
  for (uint16_t row = area.rowStart; row <= area.rowEnd; ++row) {
    const torvTestArea_t line{area.colStart, area.colEnd, row, row};
    torvTestAreaStats_t ofLine{.flags = averages ? uint8_t{0} : TORV_TEST_STATS_STD_DEV};
    QEB_CHECK(torvTestCalcAreaStatsInt16(frame, &line, &ofLine));
    const int32_t value = averages ? ofLine.average : ofLine.stdDevX10;
    stats->min = std::min(stats->min, value);
    stats->max = std::max(stats->max, value);
    (row % 2 == 0 ? even : odd).add(value);
    block.text(", %6d", value);
  }
  summarize(even, odd, *stats);

  block.text("\n\nParameters\n");
  block.size("Frame Data", *frame);
  block.area(" Check  Area", area);
  block.text("  Flags =, 0x%02x\n", params->flags);
  describeLineResults(block, *stats, averages);
  block.text("\nCalculate Line Data End\n\n");
  return QEB_RESULT_OK;
}

qebResult_t torvTestStdDevEstFromFrameDelta(const torvTestFrameData_t* delta, const torvTestStdDevEstParams_t* params,
                                            uint32_t* stdDev, qebSnsrTestCtx_t* ctx) {
  if (!hasData(delta) || params == nullptr || stdDev == nullptr) return QEB_RESULT_GEN_NULL_POINTER;
  if (!contains(*delta, params->area)) return QEB_RESULT_GEN_BAD_PARAM;

  int64_t squares = 0;
  forEachIn(*delta, params->area, [&](int64_t value) { squares += value * value; });
  const int64_t spreadX10 = torvTestSqrtInt64(roundedQuotient(100 * squares, pixelCount(params->area) - 1));
  *stdDev = static_cast<uint32_t>(scaled(spreadX10 / 10, params->scaleMult, params->scaleDiv));

  const CalcBlock block{ctx};
  block.text("Std. Dev. Est From Delta Data Start\n");
  block.text("Parameters\n");
  block.areaEvaluated(params->area);
  block.text("  Scale Multiply =,%d \n", params->scaleMult);
  block.text("  Scale Divison =,%d \n", params->scaleDiv);
  block.text("\nStd. Dev. = %d\n", *stdDev);
  block.text("\nStd. Dev. Est From Delta Data End\n");
  return QEB_RESULT_OK;
}

qebResult_t torvTestCalcAreaSnr(const torvTestFrameData_t* signal, const torvTestFrameData_t* noise,
                                const torvTestAreaSnrParams_t* params, torvTestAreaSnrResult_t* result,
                                qebSnsrTestCtx_t* ctx) {
  if (!hasData(signal) || !hasData(noise) || params == nullptr || result == nullptr) return QEB_RESULT_GEN_NULL_POINTER;
  if (!areTrims(params->lowTrim, params->highTrim)) return QEB_RESULT_GEN_BAD_PARAM;
  *result = {};
  if (!contains(*signal, params->area) || !contains(*noise, params->area)) return QEB_RESULT_GEN_BAD_PARAM;

  QEB_CHECK(measureSignal(signal, *params, result->signal, ctx));
  QEB_CHECK(measureNoise(noise, *params, result->noise, ctx));
  // Each is taken back to 8-bit samples first.
  result->snrX10 = scaled(10 * int64_t{result->signal}, params->noiseMult * params->sigDiv,
                          int64_t{result->noise} * params->noiseDiv * params->sigMult);

  const CalcBlock block{ctx};
  block.text("\nCalculate Area SNR Data Start\n");
  describeSignalParameters(block, *signal, "  SNR  Area", signalParamsOf(*params));
  block.text("  In-coming Noise Scale Mult =, %d\n", params->noiseMult);
  block.text("  In-coming Noise Scale Div =, %d\n", params->noiseDiv);
  block.text("  Noise Data is Delta(0=No) =, %d\n", params->noiseIsDelta);
  block.text("    Std. Dev. Est. Mult. =, %d\n", params->stdDevEstMult);
  block.text("    Std. Dev. Est. Div. =, %d\n", params->stdDevEstDiv);
  block.text("  Calculate Signal Using Hist(0=No) =, %d\n", params->useHist);
  block.text("Results\n");
  block.text("  SNR =, %d.%d\n", result->snrX10 / 10, result->snrX10 % 10);
  block.text("  Signal =, %d\n", result->signal);
  block.text("  Noise =, %d\n", result->noise);
  block.text("\nCalculate Area SNR Data End\n\n");
  return QEB_RESULT_OK;
}
