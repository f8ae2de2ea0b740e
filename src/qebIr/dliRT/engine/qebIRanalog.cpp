// Corrections for the analog front end: its fixed pattern (the baseline) and its high-pass response.

#include <array>

#include "qebIr/dliRT/engine/qebIRscanline.h"

using namespace dliRT;

namespace {

using Row = std::array<uint8_t, kMaxRowBytes>;

constexpr int kFractionBits = 20;
constexpr int32_t kHalf = 1 << (kFractionBits - 1);
constexpr uint32_t kFilterPole = 0xEF800;  // 0.936

// A line, integrated in the order in which the sensor read it.
class Integral {
 public:
  Integral(uint32_t level, uint32_t levelFx) : level_{level}, levelFx_{levelFx}, previous_{level} {}

  // The first and last samples of a line ring, so they are limited.
  void runInOrder(const uint8_t* line, const uint16_t* order, uint32_t start, uint32_t end) {
    constexpr uint8_t kLowestAtEnds = 80;
    constexpr uint8_t kHighestAtEnds = 176;
    for (uint32_t i = start; i < end; ++i) {
      if (order[i] >= kMaxRowBytes) continue;
      const bool atEnd = i < start + 3 || i + 2 >= end;
      const uint8_t sample = line[order[i]];
      const int64_t sum = step(atEnd ? std::clamp(sample, kLowestAtEnds, kHighestAtEnds) : sample);
      note(order[i], static_cast<int32_t>((sum + (sum >= 0 ? kHalf : -kHalf)) >> kFractionBits));
    }
    minimumAt_ = 0;
  }

  // Samples that were cut to four bits are too low on average; the ramp makes up for the drift that this causes.
  void run(const uint8_t* line, uint32_t start, uint32_t end, bool backwards, bool ramp) {
    for (uint32_t done = 0; start + done < end; ++done) {
      const uint32_t at = backwards ? end - 1 - done : start + done;
      if (at >= kMaxRowBytes) break;
      const uint32_t slope = ramp ? (backwards ? end - at : at) / 2 : 0;
      note(at, static_cast<int32_t>(((step(line[at]) + kHalf) >> kFractionBits) + slope));
    }
  }

  // In a dark line a single deep dip would waste most of the range.
  void raiseMinimum() {
    struct Band {
      int32_t lowest;
      int32_t highest;
      int32_t raise;
      int mostNegatives;
    };
    constexpr Band kBands[] = {
        {-109, -71, 25, 119}, {-149, -111, 30, 119}, {-199, -151, 50, 119}, {-289, -201, 100, 129}};
    constexpr int32_t kDarkMaximum = 49;
    constexpr uint32_t kCountedValues = 200;
    constexpr uint32_t kLastInnerPosition = 190;
    if (maximum_ > kDarkMaximum) return;
    const auto negatives =
        std::count_if(values_.begin(), values_.begin() + kCountedValues, [](int32_t v) { return v < 0; });
    for (const Band& band : kBands) {
      if (minimum_ < band.lowest || minimum_ > band.highest || negatives > band.mostNegatives) continue;
      minimum_ = minimumAt_ <= kLastInnerPosition ? minimum_ + band.raise : values_[minimumAt_ - 2];
      return;
    }
  }

  int32_t spread() const { return maximum_ - minimum_ + 1; }

  uint8_t output(uint32_t at, uint8_t sample, int32_t range, int32_t offset) const {
    const int32_t value = values_[at];
    if (range < 0) return saturated(value);
    if (range == 0) return static_cast<uint8_t>((sample + 3 * saturated(value - minimum_ + kMidGrey)) >> 2);
    return saturated((0x10000 / spread() * (value - minimum_) >> 8) + offset);
  }

 private:
  int64_t step(uint32_t sample) {
    sum_ += (level_ - previous_) * kFilterPole + (sample << kFractionBits) - levelFx_;
    previous_ = sample;
    return static_cast<int32_t>(sum_);
  }

  void note(uint32_t at, int32_t value) {
    values_[at] = value;
    maximum_ = std::max(maximum_, value);
    if (value < minimum_) {
      minimum_ = value;
      minimumAt_ = at;
    }
  }

  uint32_t level_;
  uint32_t levelFx_;
  uint32_t previous_;
  uint32_t sum_ = 0;
  std::array<int32_t, kMaxRowBytes> values_{};
  int32_t minimum_ = 10000;
  int32_t maximum_ = -10000;
  uint32_t minimumAt_ = 0;
};

void subtract(uint8_t* samples, const int8_t* corrections, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) samples[i] = saturated(samples[i] - corrections[i]);
}

// Calls process(row, number) for each row, with a byte for each pixel.
void forEachRow(uint8_t* image, bool packed, uint32_t rows, uint32_t rowLength, uint32_t firstColumn, auto process) {
  const uint32_t pixels = rowLength - firstColumn;
  for (uint32_t number = 0; number < rows; ++number) {
    if (!packed) {
      process(image + size_t{number} * rowLength, number);
      continue;
    }
    uint8_t* pairs = image + size_t{number} * (firstColumn + pixels / 2) + firstColumn;
    Row row{};
    unpack4bitRow(pairs, row.data() + firstColumn, pixels, DLI_NIBBLES_HIGH);
    process(row.data(), number);
    pack4bitRow(row.data() + firstColumn, pairs, pixels / 2, DLI_NIBBLES_HIGH);
  }
}

Row rebuiltBaseline(const qebIrState_t& state, const int8_t* baseline, uint32_t rowLength, uint32_t firstColumn) {
  Row row{};
  for (uint32_t i = firstColumn; i < rowLength; ++i) row[i] = static_cast<uint8_t>(state.baselineLevel + baseline[i]);
  IRanalogReconScanline(&state, row.data(), firstColumn, rowLength, state.baselineLevel, state.baselineLevelFx, -1, 0);
  for (uint8_t& value : row) value = std::min<uint8_t>(value, INT8_MAX);
  return row;
}

}  // namespace

qebResult_t IRanalogReconScanline(const qebIrState_t* state, uint8_t* line, uint32_t start, uint32_t end,
                                  uint32_t level, uint32_t levelFx, int32_t range, uint32_t /*notRead*/) {
  constexpr int32_t kOrderedOffset = 24;
  const uint16_t* order = state->openInfo != nullptr ? state->openInfo->pixelOrder : nullptr;
  Integral integral{level, levelFx};
  int32_t offset = 0;
  if (order != nullptr) {
    integral.runInOrder(line, order, start, end);
    offset = state->sensorDesc->reserved == 0 ? kOrderedOffset : -kOrderedOffset;
  } else {
    const bool ramp = state->has(QEB_IR_HIGH_NIBBLES | QEB_IR_STORE_4BIT) && range >= 0;
    integral.run(line, start, end, state->sensorDesc->invertedStrip != 0, ramp);
  }
  integral.raiseMinimum();
  if (range > 0 && integral.spread() < range) return QEB_RESULT_OK;

  uint8_t output = 0;
  for (uint32_t i = start; i < end; ++i) {
    const uint32_t at = order != nullptr ? order[i] : i;
    if (at < kMaxRowBytes) output = integral.output(at, line[at], range, offset);
    line[at] = output;
  }
  return QEB_RESULT_OK;
}

qebResult_t IRbaselineCorrectScanline(const qebIrState_t* state, const int8_t* baseline, uint8_t* line, uint32_t first,
                                      uint32_t mainOffset, uint32_t mainCount, uint32_t velocityOffset,
                                      uint32_t velocityCount, uint32_t doMain, uint32_t doVelocity,
                                      uint32_t /*notRead*/) {
  if (baseline == nullptr) return QEB_RESULT_OK;
  const int8_t* corrections = baseline + state->sensorDesc->headerLength;
  const uint32_t strip = state->sensorDesc->imageColumns + velocityOffset;
  if (doVelocity != 0) subtract(line + first + strip, corrections + strip, velocityCount);
  if (doMain != 0) subtract(line + first + mainOffset, corrections + mainOffset, mainCount);
  return QEB_RESULT_OK;
}

void IRanalogReconImage(const qebIrState_t* state, uint8_t* image, uint32_t packed, uint32_t rows, uint32_t rowLength,
                        uint32_t firstColumn) {
  constexpr uint32_t kShortestSegment = 6;
  constexpr int32_t kSpreadOfShortTail = 1000;
  if (rowLength > kMaxRowBytes || firstColumn > rowLength) return;
  const uint8_t* table = state->openInfo != nullptr ? state->openInfo->segmentTable : nullptr;
  forEachRow(image, packed == 1, rows, rowLength, firstColumn, [&](uint8_t* row, uint32_t /*number*/) {
    const auto reconstruct = [&](uint32_t start, uint32_t end, int32_t rangeIfShort) {
      const int32_t range = end < start + kShortestSegment ? rangeIfShort : kAnalogMinSpread;
      IRanalogReconScanline(state, row, start, end, state->baselineLevel, state->baselineLevelFx, range, 0);
    };
    if (table == nullptr) return reconstruct(firstColumn, rowLength, kAnalogMinSpread);
    uint32_t start = 0;
    for (uint32_t i = 1; i <= table[0]; ++i) {
      const uint32_t boundary = std::min<uint32_t>(table[i], rowLength);
      reconstruct(start, boundary, 0);
      start = boundary;
    }
    reconstruct(start, rowLength, kSpreadOfShortTail);
  });
}

void IRbaselineCorrectImage(const qebIrState_t* state, const int8_t* baseline, uint8_t* image, uint32_t packed,
                            uint32_t rows, uint32_t rowLength, uint32_t firstColumn) {
  const qebIrSensorDescriptor_t& sensor = *state->sensorDesc;
  if (baseline == nullptr || rowLength > kMaxRowBytes || firstColumn > rowLength) return;
  if (state->has(QEB_IR_FRAME_MODE) && sensor.rowsPerFrame != state->frameRows) return;

  Row rebuilt;
  const int8_t* corrections = baseline + sensor.headerLength;
  size_t stride = state->has(QEB_IR_FRAME_MODE) ? sensor.baselineStride : 0;
  if (state->has(QEB_IR_ANALOG_BASELINE)) {
    rebuilt = rebuiltBaseline(*state, baseline, rowLength, firstColumn);
    corrections = reinterpret_cast<const int8_t*>(rebuilt.data());
    stride = 0;
  }
  forEachRow(image, packed == 1, rows, rowLength, firstColumn, [&](uint8_t* row, uint32_t number) {
    subtract(row + firstColumn, corrections + number * stride, rowLength - firstColumn);
  });
}
