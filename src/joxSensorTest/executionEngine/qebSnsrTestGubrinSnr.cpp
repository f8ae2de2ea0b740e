#include "joxSensorTest/common/frameMath.h"
#include "joxSensorTest/executionEngine/qebSnsrTestFrameTests.h"

using namespace snsrTest;

namespace {

using Setup = qebSnsrTestGubrinSnrSetup_t;
using Params = qebSnsrTestGubrinSnrParams_t;
using SnrResults = qebSnsrTestGubrinSnrResults_t;

constexpr uint32_t kWholeArea = QEB_SNSR_TEST_GUBRIN_ZONES;
constexpr uint32_t kValueCount = 26;
enum FailId : uint32_t { kFailMemory = 1, kFailNoFrames = 3, kFailSize = 4 };

// A band-pass filter for the pitch of the stimulus, in units of 1 / kKernelScale.
constexpr int32_t kKernelSide = 9;
constexpr int32_t kKernelScale = 10000;
// clang-format off
constexpr int32_t kernel[kKernelSide * kKernelSide] = {
    0,   0,   1,    5,     7,    5,   1,   0, 0,
    0,   3,  26,   86,   124,   86,  26,   3, 0,
    1,  26, 175,  392,   431,  392, 175,  26, 1,
    5,  86, 392,    0,  -965,    0, 392,  86, 5,
    7, 124, 431, -965, -3183, -965, 431, 124, 7,
    5,  86, 392,    0,  -965,    0, 392,  86, 5,
    1,  26, 175,  392,   431,  392, 175,  26, 1,
    0,   3,  26,   86,   124,   86,  26,   3, 0,
    0,   0,   1,    5,     7,    5,   1,   0, 0,
};
// clang-format on

// What the filter takes from the signal, in the kernel's units, and a pixel's range in hundredths of its noise.
constexpr int64_t kFilterLoss = 21026;
constexpr int64_t kRangePerNoise = 253;

// In the test area. The ends are exclusive.
struct Zone {
  int32_t rowStart;
  int32_t rowEnd;
  int32_t colStart;
  int32_t colEnd;
};

// The zones leave out this band along the top and the left edge of the test area, where the filter reaches into the
// padding. The limits were set with zones that begin there.
constexpr int32_t kZoneInset = kKernelSide / 2;

// Three rows of two, which tile the test area but for the inset.
Zone zoneOf(uint32_t index, const Params& params) {
  const int32_t height = params.rowEnd - params.rowStart;
  const int32_t width = params.colEnd - params.colStart;
  if (index == kWholeArea) return {0, height, 0, width};
  const int32_t rows[] = {kZoneInset, height / 3, height / 3 * 2, height};
  const int32_t columns[] = {kZoneInset, width / 2, width / 2 * 2};
  return {rows[index / 2], rows[index / 2 + 1], columns[index % 2], columns[index % 2 + 1]};
}

// Packs a zone of rows that lie `stride` apart into the start of `room`.
std::span<int32_t> gather(const auto* origin, size_t stride, const Zone& zone, std::span<int32_t> room) {
  size_t count = 0;
  for (int32_t row = zone.rowStart; row < zone.rowEnd; ++row) {
    for (int32_t column = zone.colStart; column < zone.colEnd; ++column) room[count++] = origin[row * stride + column];
  }
  return room.first(count);
}

int32_t signalOf(std::span<int32_t> filtered) {
  if (filtered.empty()) return 0;
  quicksort(filtered.data(), 0, static_cast<int32_t>(filtered.size() - 1));
  const int32_t high = filtered[static_cast<size_t>(uint64_t{filtered.size()} * 95 / 100)];
  return static_cast<int32_t>((high - filtered[filtered.size() / 20]) * kFilterLoss / kKernelScale);
}

int32_t noiseOf(std::span<const int32_t> ranges) {
  int64_t sum = 0;
  for (const int32_t range : ranges) sum += range;
  return ranges.empty() ? 0 : static_cast<int32_t>(sum / std::ssize(ranges) * 100 / kRangePerNoise);
}

// The test area must lie inside the frames, and hold a pixel of each zone.
bool liesInside(const Params& params, int64_t columns, int64_t rows) {
  return params.rowStart >= 0 && params.rowStart < params.rowEnd && params.rowEnd <= rows && params.colStart >= 0 &&
         params.colStart < params.colEnd && params.colEnd <= columns &&
         (params.rowEnd - params.rowStart) / 3 > kZoneInset && (params.colEnd - params.colStart) / 2 > kZoneInset;
}

struct Figure {
  bool isWithinLimits() const { return value >= limits.min && value <= limits.max; }

  uint32_t area;
  const char* name;
  int32_t value;
  qebSnsrTestRange_t limits;
};

// In the order of the result record.
void forEachFigure(const SnrResults& results, const Params& params, auto visit) {
  for (const uint32_t area : {kWholeArea, 0U, 1U, 2U, 3U, 4U, 5U}) {
    const qebSnsrTestGubrinSnrLimits_t& limits = area == kWholeArea ? params.overall : params.zone;
    visit(Figure{area, "Signal", results.signal[area], limits.signal});
    visit(Figure{area, "Noise", results.noise[area], limits.noise});
    visit(Figure{area, "SNR", results.snr[area], limits.snr});
  }
}

bool meetsLimits(const SnrResults& results, const Params& params) {
  bool met = true;
  forEachFigure(results, params, [&](const Figure& figure) { met = met && figure.isWithinLimits(); });
  return met;
}

// The script engine only logs these values, so no limit line would say which of them failed the unit.
void nameFailures(const SnrResults& results, const Setup& setup, qebSnsrTestCtx_t& ctx) {
  forEachFigure(results, setup.params, [&](const Figure& figure) {
    if (figure.isWithinLimits()) return;
    print(ctx, figure.area == kWholeArea ? "**FAIL** %s Overall" : "**FAIL** %s Zone %d", setup.hdr.name, figure.area);
    print(ctx, " %s =, %d, Limits =, %d, %d\n", figure.name, figure.value, figure.limits.min, figure.limits.max);
  });
}

uint16_t crcOf(const Params& params) {
  Crc16 crc;
  crc.u32(params.frameCount).u32(params.width).u32(params.height);
  crc.u32(params.rowStart).u32(params.rowEnd).u32(params.colStart).u32(params.colEnd).u32(params.reserved);
  for (const qebSnsrTestGubrinSnrLimits_t& limits : {params.overall, params.zone}) {
    for (const qebSnsrTestRange_t& range : {limits.snr, limits.signal, limits.noise}) crc.u32(range.max).u32(range.min);
  }
  return crc.value();
}

bool measure(const Params& params, const Findings& found, SnrResults& snrResults, const Results& results) {
  const Frame& image = found.ateFrame1;
  const Frame& ranges = found.ateFrame2;
  if (!image || !ranges) return results.fail(kNoData, kFailNoFrames, "stimulus data missing \n");
  if (!sameSize(image, ranges)) {
    return results.fail(QEB_RESULT_GEN_BAD_PARAM, kFailSize, "frame data size is different \n");
  }
  const qebResult_t result = CalculateSNR(image.pData, ranges.pData, &params, &snrResults, image.cols, image.rows);
  return results.check(result, result == QEB_RESULT_SYS_OUT_OF_MEMORY ? kFailMemory : kFailSize,
                       "CalculateSNR error %d\n");
}

}  // namespace

int32_t convolve2D(const int32_t* in, int32_t* out, int32_t width, int32_t height, const int32_t* taps,
                   int32_t kernelWidth, int32_t kernelHeight) {
  if (in == nullptr || out == nullptr || taps == nullptr || width < 1 || kernelWidth < 1) return 0;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      // The input under the kernel's first tap; the other taps lie above it and to its left.
      const int32_t bottom = y + kernelHeight / 2;
      const int32_t right = x + kernelWidth / 2;
      int64_t sum = 0;
      for (int32_t row = std::max(bottom - height + 1, 0); row < std::min(bottom + 1, kernelHeight); ++row) {
        for (int32_t column = std::max(right - width + 1, 0); column < std::min(right + 1, kernelWidth); ++column) {
          sum += int64_t{in[(bottom - row) * width + right - column]} * taps[row * kernelWidth + column];
        }
      }
      out[y * width + x] = static_cast<int32_t>(sum);
    }
  }
  return 1;
}

void quicksort(int32_t* values, int32_t first, int32_t last) {
  if (values != nullptr && first < last) std::sort(values + first, values + last + 1);
}

qebResult_t CalculateSNR(const int16_t* frame1, const int16_t* frame2, const qebSnsrTestGubrinSnrParams_t* params,
                         qebSnsrTestGubrinSnrResults_t* results, uint32_t columns, uint32_t rows) {
  pal::Trace trace{kSystemExec};
  if (results == nullptr) return trace.leave(QEB_RESULT_GEN_NULL_POINTER);
  *results = {};
  if (frame1 == nullptr || frame2 == nullptr || params == nullptr) return trace.leave(QEB_RESULT_GEN_NULL_POINTER);
  if (!liesInside(*params, columns, rows)) return trace.leave(QEB_RESULT_GEN_BAD_PARAM);

  const Zone area = zoneOf(kWholeArea, *params);
  pal::Buffer<int32_t> work;
  pal::Buffer<int32_t> filtered;
  if (work.allocate(int64_t{area.rowEnd} * area.colEnd) != QEB_RESULT_OK ||
      filtered.allocate(work.size()) != QEB_RESULT_OK) {
    return trace.outOfMemory();
  }
  const size_t origin = size_t{columns} * params->rowStart + params->colStart;
  gather(frame1 + origin, columns, area, work);
  convolve2D(work.data(), filtered.data(), area.colEnd, area.rowEnd, kernel, kKernelSide, kKernelSide);
  for (int32_t& value : filtered) value /= kKernelScale;

  for (uint32_t index = 0; index <= kWholeArea; ++index) {
    const Zone zone = zoneOf(index, *params);
    const int32_t signal = signalOf(gather(filtered.data(), area.colEnd, zone, work));
    const int32_t noise = noiseOf(gather(frame2 + origin, columns, zone, work));
    results->signal[index] = signal;
    results->noise[index] = noise;
    results->snr[index] = noise != 0 ? signal / noise : 0;
  }
  results->passed = meetsLimits(*results, *params) ? 1 : 0;
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t qebSnsrTestGubrinSnr(joxDevice_t* hDevice, const qebSnsrTestSectHdr_t* hTestInfo, qebSnsrTestBin_t* pBin,
                                 qebSnsrTestCtx_t* pCtx) {
  pal::Trace trace{kSystemExec};
  QEB_TRY(trace, beginSection(trace, hDevice, hTestInfo, pBin, pCtx));
  const auto& setup = setupOf<Setup>(hTestInfo);
  int32_t values[kValueCount] = {crcOf(setup.params)};
  SnrResults snrResults{};
  const bool measured = measure(setup.params, *pCtx, snrResults, Results{values});

  int32_t* value = &values[kFirstMeasuredValue];
  forEachFigure(snrResults, setup.params, [&](const Figure& figure) { *value++ = figure.value; });
  const qebResult_t result = finishSection(pBin, *pCtx, values);
  if (snrResults.passed == 0) *pBin = QEB_SNSR_TEST_BIN_FAIL;
  if (measured) nameFailures(snrResults, setup, *pCtx);
  return trace.leave(result);
}
