#include "sim/analog/pixelArray.h"

namespace sim {
namespace {

constexpr int kLnaStep = 30;             // levels gained for one step of LNA offset
constexpr int kHpAdderStepTenths = 18;   // lost for one step of the HP adder
constexpr int kLineBaselineTenths = 16;  // lost for one step of a swipe sensor's baseline
constexpr size_t kPixelsPerCorrectionWord = 4;

enum Stream : uint8_t { kRowErrorStream, kPixelErrorStream, kGainStream, kNoiseStream };

int draw(SeededRandom& random, int low, int high) {
  return low + static_cast<int>(random.below(static_cast<uint32_t>(high - low + 1)));
}

int roundedQuotient(int dividend, int divisor) {
  return (dividend + (dividend < 0 ? -divisor : divisor) / 2) / divisor;
}

int drawRowError(RowErrors kind, SeededRandom& random) {
  switch (kind) {
    case RowErrors::LnaInOtp: return kLnaStep * draw(random, -3, 3);
    case RowErrors::LnaAndPgaInOtp: return draw(random, -3 * kLnaStep, 3 * kLnaStep);
    case RowErrors::LnaToMeasure: return draw(random, -14, 14);
    case RowErrors::HpToMeasure: return draw(random, 0, 60);
    case RowErrors::None: break;
  }
  return 0;
}

Levels drawRowErrors(const FrontEnd& frontEnd, uint32_t unitSeed) {
  SeededRandom random{unitSeed, kRowErrorStream};
  Levels errors(frontEnd.rows);
  for (int& error : errors) error = drawRowError(frontEnd.rowErrors, random);
  if (frontEnd.rowErrors == RowErrors::LnaToMeasure || frontEnd.rowErrors == RowErrors::HpToMeasure) {
    errors.front() = 0;  // the HP adder levels all rows with the darkest
    for (size_t quarter = 1; quarter <= 3; ++quarter) errors[errors.size() * quarter / 4] = frontEnd.saturatingRowError;
  }
  return errors;
}

Levels drawPixelErrors(const FrontEnd& frontEnd, size_t width, uint32_t unitSeed) {
  SeededRandom random{unitSeed, kPixelErrorStream};
  const size_t correctable = width - width % kPixelsPerCorrectionWord;
  Levels errors(frontEnd.rows * width);
  for (size_t pixel = 0; pixel < errors.size(); ++pixel) {
    if (pixel % width < correctable) errors[pixel] = draw(random, -frontEnd.pixelError, frontEnd.pixelError);
  }
  return errors;
}

// Replaces each of four values, `stride` apart, by itself less the three others.
void mixFour(std::span<int> values, size_t first, size_t stride) {
  int sum = 0;
  for (size_t i = 0; i < 4; ++i) sum += values[first + i * stride];
  for (size_t i = 0; i < 4; ++i) values[first + i * stride] = 2 * values[first + i * stride] - sum;
}

void encodeCdm4(std::span<int> group) {
  mixFour(group, 0, 1);
  for (int& value : group) value = roundedQuotient(-value, 2);
}

void encodeCdm16(std::span<int> group) {
  for (size_t i = 0; i < 4; ++i) mixFour(group, 4 * i, 1);
  for (size_t i = 0; i < 4; ++i) mixFour(group, i, 4);
  for (int& value : group) value = roundedQuotient(value, 4);
}

// Both codes keep a flat line as it is, so they can work on levels around the middle.
void encode(const Encoder& encoder, std::span<int> line) {
  if (encoder.kind != Encoder::kCdm4 && encoder.kind != Encoder::kCdm16) return;
  const bool small = encoder.kind == Encoder::kCdm4;
  const size_t groupSize = small ? 4 : 16;
  for (size_t at = 0; at + groupSize <= encoder.pixelCount; at += groupSize) {
    (small ? encodeCdm4 : encodeCdm16)(line.subspan(encoder.firstPixel + at, groupSize));
  }
}

template <typename Value>
int valueOr(const std::vector<Value>& values, size_t index, int absent) {
  return index < values.size() ? values[index] : absent;
}

Bytes drawPerRow(size_t rows, SeededRandom& random, int low, int high) {
  Bytes values(rows);
  for (uint8_t& value : values) value = static_cast<uint8_t>(draw(random, low, high));
  return values;
}

}  // namespace

PixelArray::PixelArray(const FrontEnd& frontEnd, uint32_t unitSeed, uint32_t noiseSeed)
    : frontEnd_{frontEnd},
      unitSeed_{unitSeed},
      rowErrors_{drawRowErrors(frontEnd, unitSeed)},
      pixelErrors_{drawPixelErrors(frontEnd, lineWidth(), unitSeed)},
      noise_{unitSeed, uint64_t{kNoiseStream} + noiseSeed} {}

Levels PixelArray::sense(const Touch* touch) const {
  Levels levels(frontEnd_.rows * lineWidth());
  if (touch == nullptr) return levels;

  const int rows = frontEnd_.rows;
  const int columns = frontEnd_.columns;
  const GreyImage skin = frontEnd_.transposed ? touch->window(columns, rows) : touch->window(rows, columns);
  auto level = levels.begin();
  for (int row = 0; row < rows; ++row, level += frontEnd_.motionColumns) {
    for (int column = 0; column < columns; ++column) {
      *level++ = levelOf(frontEnd_.transposed ? skin.at(column, row) : skin.at(row, column));
    }
  }
  return levels;
}

Levels PixelArray::senseStimulus(const Defects& defects) const {
  constexpr size_t kStripeWidth = 4;
  constexpr int kLowStripe = 20;
  constexpr uint8_t kContrast = 60;
  const int highStripe = kLowStripe + defects.stripeContrast.value_or(kContrast);

  Levels levels;
  for (size_t row = 0; row < frontEnd_.rows; ++row) {
    for (size_t column = 0; column < lineWidth(); ++column) {
      const int level = column / kStripeWidth % 2 == 0 ? kLowStripe : highStripe;
      levels.push_back(row == defects.weakRow ? level / 2 : level);
    }
  }
  if (const auto& pixel = defects.numbPixel) levels.at(pixel->row * lineWidth() + pixel->column) = 0;
  return levels;
}

int PixelArray::noise(int amplitude) { return draw(noise_, -amplitude, amplitude); }

int PixelArray::correctionTenths(size_t row, size_t column, const ScanSettings& settings) const {
  const AnalogSettings& analog = settings.analog;
  int lnaOffset = valueOr(analog.lnaOffset, row, kMidLevel);
  if (column < lineWidth() / 2) lnaOffset = valueOr(analog.leftLnaOffset, row, lnaOffset);
  return 10 * kLnaStep * (lnaOffset - kMidLevel) - kHpAdderStepTenths * valueOr(analog.hpAdder, row, 0) -
         frontEnd_.hpfGainTenths * valueOr(analog.pixelCorrection, row * lineWidth() + column, 0) -
         kLineBaselineTenths * valueOr(settings.lineBaseline, column, 0);
}

Bytes PixelArray::measureLine(size_t row, std::span<const int> finger, const ScanSettings& settings,
                              const Defects& defects) {
  const int amplitude = defects.noise.value_or(frontEnd_.noise);
  Levels levels{finger.begin(), finger.end()};
  encode(settings.encoder, levels);
  Bytes samples(levels.size());
  for (size_t column = 0; column < samples.size(); ++column) {
    const int error = rowErrors_[row] + pixelErrors_[row * lineWidth() + column];
    const int correction = roundedQuotient(correctionTenths(row, column, settings), 10);
    samples[column] = toSample(kMidLevel + levels[column] + error + correction + noise(amplitude));
  }
  if (const auto& stuck = defects.stuckPixel; stuck && stuck->row == row)
    samples.at(stuck->column) = defects.stuckLevel;
  return samples;
}

Levels PixelArray::measureFrame(const Levels& finger, bool withoutFixedPattern) {
  Levels frame = finger;
  for (size_t pixel = 0; pixel < frame.size(); ++pixel) {
    frame[pixel] += noise(frontEnd_.noise) + (withoutFixedPattern ? 0 : pixelErrors_[pixel]);
  }
  return frame;
}

AnalogSettings PixelArray::idealSettings() const {
  AnalogSettings ideal;
  for (const int error : rowErrors_) {
    // The HP adder can only darken, so where it helps the LNA offset the steps are rounded down.
    int steps = roundedQuotient(error, kLnaStep);
    if (frontEnd_.rowErrors == RowErrors::LnaAndPgaInOtp && steps * kLnaStep > error) --steps;
    if (frontEnd_.rowErrors == RowErrors::HpToMeasure) steps = 0;
    ideal.lnaOffset.push_back(toSample(kMidLevel - steps));
    ideal.hpAdder.push_back(toSample(roundedQuotient(10 * (error - steps * kLnaStep), kHpAdderStepTenths)));
  }
  if (frontEnd_.rowErrors != RowErrors::LnaAndPgaInOtp && frontEnd_.rowErrors != RowErrors::HpToMeasure) {
    ideal.hpAdder.clear();
  }
  if (frontEnd_.hpfGainTenths != 0) {
    for (const int error : pixelErrors_) {
      const int steps = roundedQuotient(10 * error, frontEnd_.hpfGainTenths);
      ideal.pixelCorrection.push_back(static_cast<int8_t>(std::clamp(steps, INT8_MIN, INT8_MAX)));
    }
  }
  if (frontEnd_.gainsInOtp) {
    SeededRandom random{unitSeed_, kGainStream};
    ideal.cf1 = drawPerRow(frontEnd_.rows, random, 0x30, 0x3F);
    ideal.lnaGain = drawPerRow(frontEnd_.rows, random, 4, 9);
    ideal.pgaGain = drawPerRow(frontEnd_.rows, random, 20, 50);
    for (const uint8_t cf1 : ideal.cf1) ideal.cf2.push_back(cf1 ^ 0x08);
  }
  return ideal;
}

}  // namespace sim
