// The module that finds a high-pass-filter offset for each pixel, and checks them against the factory's reference.
#include <algorithm>

#include "dliUtil/dliLine.h"
#include "pal/os/palSettings.h"
#include "scs/calibration/scsCalCommon.h"

using namespace scs;

namespace {

constexpr uint32_t kReferenceLines = DLI_OTP_VALIDATION_LINES;
// In a REV2 record the row indices start at this byte, one byte per reference line, and the
// reference values follow them.
constexpr uint32_t kRev2IndexOffset = 7;
constexpr uint32_t kRev2HeadSize = kRev2IndexOffset + kReferenceLines;

// Only the value 1 turns the check on.
constexpr pal::Setting kValidateHpf{pal::kKeyCal, "validateHPFBaselineData", 1};

// ---- The second stage

// Learns a pixel's gain, in levels per step of offset, from what its first offset removed.
class OffsetRefiner {
 public:
  // The nominal gain is the inverse of the scale: a scale of 1/2 step per level gives 2 levels per
  // step, stored as 2097152. The numerator must not be 0, which the callers see to.
  explicit OffsetRefiner(HpfScale scale) : scale_{scale}, nominalGain_{scale.denominator * kOne / scale.numerator} {}

  // Once a first offset has been out of range, this method trusts no gain that it measures.
  int8_t byOffsetMethod(uint8_t first, uint8_t second) {
    // Take a pixel 40 levels above the middle with a first offset of 20, which the second capture
    // shows at 10 above. 30 levels were removed, so the gain is 1.5 and the new offset 40 / 1.5,
    // cut to 26.
    const Pixel pixel = pixelOf(first, second);
    // The two differ when the scaled deviation did not fit the offset's range. The flag stays set
    // for the pixels that follow, so the result depends on the order in which they are visited.
    if (pixel.offset != scale_(pixel.deviation)) saturated_ = true;
    // No offset was applied, so the second level tells nothing about the gain.
    if (pixel.offset == 0) return 0;
    // An offset at its limit that still left the pixel on its old side was too weak to measure by.
    const bool fellShort = pixel.keptItsSide && (pixel.offset == INT8_MIN || pixel.offset == INT8_MAX);
    return offsetAt(pixel, saturated_ || fellShort ? nominalGain_ : gainOf(pixel));
  }

  // Keeps no state, unlike the other method, so each pixel is judged on its own.
  int8_t byNdmMethod(uint8_t first, uint8_t second) const {
    const Pixel pixel = pixelOf(first, second);
    // The offsets for levels 0 and 255 are the ends of what a level can ask for. Given an end of
    // 60, a nominal gain of 2 and 90 levels removed, the pixel moved by 45 steps' worth; 15 are
    // left, and the result is 2 * 60 - 45 = 75.
    const bool clipped = pixel.offset <= scale_.offsetFor(0) || pixel.offset >= scale_.offsetFor(UINT8_MAX);
    // A clipped level hides how far out the pixel is: add what is left of it to the first offset.
    if (pixel.keptItsSide && clipped) return saturate(2 * pixel.offset - pixel.removed * kOne / nominalGain_);
    // The gain cannot be 0 here, because gainOf falls back to the nominal one, so offsetAt can
    // divide by it.
    return offsetAt(pixel, gainOf(pixel));
  }

 private:
  static constexpr int64_t kOne = 1 << 20;    // gains are fixed-point numbers
  static constexpr int32_t kNoiseLevels = 9;  // a smaller change tells nothing about the gain

  struct Pixel {
    int32_t deviation;  // from the middle, without an offset
    int32_t offset;     // the first guess
    int32_t removed;    // levels
    // True if the second level lies on the same side of the middle as the first. Landing exactly
    // on the middle counts as false.
    bool keptItsSide;
  };

  static int8_t saturate(int64_t value) { return static_cast<int8_t>(std::clamp<int64_t>(value, INT8_MIN, INT8_MAX)); }
  // The division cuts towards zero, and the result is then held within -128 to 127.
  static int8_t offsetAt(const Pixel& pixel, int64_t gain) { return saturate(pixel.deviation * kOne / gain); }

  Pixel pixelOf(uint8_t first, uint8_t second) const {
    const int32_t deviation = first - kMidLevel;
    return {deviation, scale_.offsetFor(first), first - second, (second - kMidLevel) * deviation > 0};
  }

  int64_t gainOf(const Pixel& pixel) const {
    // Besides filtering noise, this keeps a zero offset out of the division below. A change of 9
    // levels still yields the nominal gain, one of 10 is measured.
    if (pixel.offset == 0 || std::abs(pixel.removed) <= kNoiseLevels) return nominalGain_;
    const int64_t gain = pixel.removed * kOne / pixel.offset;
    // A level that moved against its offset gives a negative gain, which would turn the sign of
    // the correction.
    return gain > 0 ? gain : nominalGain_;
  }

  HpfScale scale_;
  int64_t nominalGain_;
  // Sticky for the life of the refiner, so each frame needs a new one.
  bool saturated_ = false;
};

// ---- Scoring

// The sum of squared differences between a reference line and offsetAt(0), offsetAt(1) and so on.
uint32_t squaredError(std::span<const int8_t> reference, bool subtractMeans, auto offsetAt) {
  // Signed on purpose: dividing a negative sum by an unsigned count would turn it into a huge
  // number.
  const auto count = static_cast<int32_t>(reference.size());
  int32_t bias = 0;
  if (subtractMeans && count != 0) {
    int32_t offsetSum = 0;
    int32_t referenceSum = 0;
    for (int32_t i = 0; i < count; ++i) {
      offsetSum += offsetAt(i);
      referenceSum += reference[i];
    }
    // Each mean is cut to a whole number before they are subtracted. Sums of 10 and -7 over 4
    // pixels give 2 - (-1) = 3, which lifts the reference to the level of the offsets.
    bias = offsetSum / count - referenceSum / count;
  }
  uint32_t sum = 0;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t error = reference[i] + bias - offsetAt(i);
    sum += static_cast<uint32_t>(error * error);
  }
  return sum;
}

qebResult_t copyReference(pal::Log& log, pal::Bytes record, uint32_t headSize, pal::MutableBytes reference) {
  // The size of `reference` says how much is wanted. A shorter record is refused before anything
  // is copied, and a longer one is accepted.
  if (record.size() < headSize + reference.size()) {
    return log.warn(QEB_RESULT_GEN_INVALID,
                    "OTPROM has less data than expected. otpROMDataBlob.length = %d RxDataSize = %d "
                    "sizeof(calHeader_t) = %u\n\n",
                    uint32_t(record.size()), uint32_t(reference.size()), uint32_t{sizeof(calHeader_t)});
  }
  pal::copyBytes(reference, record.subspan(headSize));
  return QEB_RESULT_OK;
}

// ---- The module

class HpfCalibration {
 public:
  struct Options {
    uint16_t scaleNum;
    uint16_t scaleDen;
    uint32_t lineLength;
    // Points to kReferenceLines row numbers of the caller's, which must stay valid during run(). A
    // REV2 record brings its own rows instead.
    const uint32_t* rev1Rows;
    uint32_t threshold;
    uint32_t flexId;
    uint32_t method;
    uint32_t dcSubtract;
  };

  // Dereferences the device and its parameter block, so checkCalibrating must have passed before.
  HpfCalibration(pal::Log& log, scsSensor_t* hSensor, const Options& options)
      : log_{log},
        hSensor_{hSensor},
        options_{options},
        block_{*hSensor->pSensorDevice->calParams},
        baseline_{hSensor->pSensorDevice->baselineInfo.slots[SCS_BASELINE_SLOT_PROCESSED]} {}

  // Captures a baseline, stores its levels in the HP adder buffer, turns them into offsets if
  // there are two stages, and compares the outcome with the reference. If that fails, the buffer
  // keeps its contents and hpBaselineVariance its former value.
  qebResult_t run(bool twoStage) {
    // The capture runs under the values in the block, so offsets of an earlier run would distort
    // it.
    hpAdderOf(block_).clear();
    QEB_CHECK(captureRawBaseline(log_, hSensor_));
    width_ = baseline_.width;
    height_ = baseline_.height;
    // A narrower line would make the unsigned result of columns() wrap around.
    if (width_ <= DLI_LINE_HEADER_LENGTH) return QEB_RESULT_SENSOR_BASELINE_INVALID;

    pal::Buffer<> levels;
    // A copy, since the next capture refills the slot.
    if (levels.assign(baselineBytes()) != QEB_RESULT_OK) return log_.outOfMemory();
    hpAdderOf(block_).replace(std::move(levels));
    log_.status(" pSensorDevice->calParams->hpAdderDataSize = %d lineLength = %d,  lineNumber = %d \n",
                block_.hpAdderDataSize, width_, height_);

    // After one stage the block holds the raw levels, which are scaled into offsets whenever they are sent.
    if (twoStage) QEB_CHECK(refineOffsets());
    if (kValidateHpf.read() != 1) return QEB_RESULT_OK;

    // Sized for REV1, which has a value for each pixel. REV2 fills only half of it.
    if (reference_.allocate(uint64_t{kReferenceLines} * columns()) != QEB_RESULT_OK) return log_.outOfMemory();
    // Stays 0 for a one-stage sensor, whose check reports no variance.
    uint32_t variance = 0;
    if (!(twoStage ? offsetsMatchReference(variance) : levelsMatchReference())) {
      return log_.warn(QEB_RESULT_SENSOR_BASELINE_INVALID, "validateHpBaseline failed!!!\n");
    }
    block_.hpBaselineVariance = variance;
    return QEB_RESULT_OK;
  }

 private:
  uint32_t columns() const { return width_ - DLI_LINE_HEADER_LENGTH; }
  pal::Bytes baselineBytes() const { return {baseline_.pData, baseline_.width * baseline_.height}; }
  int8_t* offsets() const { return reinterpret_cast<int8_t*>(block_.hpAdderData); }
  const int8_t* reference() const { return reinterpret_cast<const int8_t*>(reference_.data()); }

  // Applies a first guess, looks at what it did, and corrects it.
  qebResult_t refineOffsets() {
    // Kept aside because both other copies are about to go: the block's is overwritten with
    // offsets and the slot's by the second capture.
    pal::Buffer<> first;
    if (first.assign(baselineBytes()) != QEB_RESULT_OK) return log_.outOfMemory();
    const HpfScale scale{options_.scaleNum, options_.scaleDen};
    for (uint32_t row = 0; row < height_; ++row) {
      // The line header is stepped over, so in the block these bytes still hold what the first
      // capture had there.
      for (uint32_t i = row * width_ + DLI_LINE_HEADER_LENGTH; i < (row + 1) * width_; ++i) {
        offsets()[i] = scale.offsetFor(first[i]);
      }
    }

    // The first guesses are in the block by now, so this capture shows their effect.
    QEB_CHECK(captureRawBaseline(log_, hSensor_));
    // The two frames are compared index by index, in buffers sized for the first one.
    if (baseline_.width != width_ || baseline_.height != height_) return QEB_RESULT_SENSOR_BASELINE_INVALID;
    // The first guess is worked out again from the raw levels and not read from the block, so the
    // scale must be the one used above.
    return qebFindScalingFactorForHPFBaselineData(first.data(), baseline_.pData, offsets(), height_, width_,
                                                  DLI_LINE_HEADER_LENGTH, options_.scaleNum, options_.scaleDen,
                                                  options_.method);
  }

  bool areRowsOfFrame(const uint32_t* rows) const {
    // The row numbers are multiplied into positions in the frame, so one at or beyond its height
    // would lead outside it.
    return rows != nullptr && std::all_of(rows, rows + kReferenceLines, [&](uint32_t row) { return row < height_; });
  }

  qebResult_t readRev1Reference() {
    const qebResult_t result =
        pelloryCalibrateBaselineDatabasedOnOTP(hSensor_, reference_.data(), static_cast<uint16_t>(reference_.size()));
    log_.status("pBaseline->lineLength = %d  unpackedLineLength = %d\n", width_, options_.lineLength);
    return result;
  }

  // A one-stage sensor need not have a reference.
  bool levelsMatchReference() {
    if (readRev1Reference() != QEB_RESULT_OK) return true;
    // With one stage the slot still holds the only capture, and the validator scales its raw
    // levels itself.
    return areRowsOfFrame(options_.rev1Rows) &&
           validateHpBaselineKelto(baseline_.pData, width_, DLI_LINE_HEADER_LENGTH, reference(), columns(),
                                   kReferenceLines, options_.rev1Rows, options_.threshold, nullptr, options_.scaleNum,
                                   options_.scaleDen) == 1;
  }

  // Prefers the REV2 reference and turns to REV1 only if there is no REV2 record. Unlike a
  // one-stage sensor, this one fails without any reference.
  bool offsetsMatchReference(uint32_t& variance) {
    const auto score = [&](const uint32_t* rows, uint32_t isRev2) {
      return areRowsOfFrame(rows) &&
             validateHpBaseline(offsets(), width_, DLI_LINE_HEADER_LENGTH, reference(), columns(), kReferenceLines,
                                rows, options_.threshold, &variance, options_.flexId, options_.dcSubtract, isRev2) == 1;
    };

    uint8_t indices[kReferenceLines] = {};
    // REV2 has a value for every second pixel: 100 columns make 50 values per line. The validator
    // must arrive at the same count, or the lines after the first would be read from the wrong
    // place.
    const auto rev2Size = static_cast<uint16_t>(kReferenceLines * (columns() / 2));
    const qebResult_t rev2 = GetOTPDataHPFRev2Tag(hSensor_, reference_.data(), rev2Size, indices, kReferenceLines);
    if (rev2 == QEB_RESULT_OK) {
      log_.status("QEBFW_OTPROM_EXTAGTYPE_PELLORY_CALDATA_REV2_HPFBASELINE tag is read from OTPROM\n");
      uint32_t rows[kReferenceLines];
      // Widens the byte indices to the type that the validator takes.
      std::ranges::copy(indices, rows);
      return score(rows, 1);
    }
    // A REV2 record that exists but is too short ends the check here, without a try at REV1.
    if (rev2 != QEB_RESULT_GEN_OBJECT_DOESNT_EXIST) return false;

    const qebResult_t rev1 = readRev1Reference();
    if (rev1 != QEB_RESULT_OK) log_.warn("REV1 tag is not present in OTPROM %d\n", rev1);
    return rev1 == QEB_RESULT_OK && score(options_.rev1Rows, 0);
  }

  pal::Log& log_;
  scsSensor_t* hSensor_;
  Options options_;
  scsCalParams_t& block_;
  const scsBaselineData_t& baseline_;  // each capture refills it
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  pal::Buffer<> reference_;
};

}  // namespace

qebResult_t pelloryDeviceCalHpBaseline(scsSensor_t* hSensor, uint16_t scaleNum, uint16_t scaleDen, uint32_t lineLength,
                                       const uint32_t* pLineIdx, uint16_t twoStage, uint32_t threshold, uint32_t flexId,
                                       uint32_t method, uint32_t dcSubtract) {
  pal::Trace trace{kSystemGeneral};
  QEB_CHECK(checkCalibrating(trace, hSensor));
  // The refiner divides by the numerator, so zero is turned away before any capture.
  if (scaleNum == 0 || scaleDen == 0) return trace.leave(QEB_RESULT_GEN_BAD_PARAM);
  HpfCalibration calibration{
      trace, hSensor, {scaleNum, scaleDen, lineLength, pLineIdx, threshold, flexId, method, dcSubtract}};
  // Any value other than 1 means one stage.
  return trace.leave(calibration.run(twoStage == 1));
}

qebResult_t pelloryCalibrateBaselineDatabasedOnOTP(scsSensor_t* hSensor, uint8_t* pRef, uint16_t size) {
  pal::Trace trace{kSystemGeneral};
  QEB_CHECK(checkHandle(trace, hSensor));
  const auto record = findOtpRecord(*hSensor->pSensorDevice, QEBFW_OTPROM_EXTAGTYPE_PELLORY_CALDATA_REV1_HPFBASELINE);
  if (!record) return trace.warn(QEB_RESULT_GEN_OBJECT_DOESNT_EXIST, "Failed to read OTP tag REV1_HPFBASELINE  \n\n");
  return trace.leave(copyReference(trace, record->bytes, sizeof(calHeader_t), {pRef, size}));
}

qebResult_t GetOTPDataHPFRev2Tag(scsSensor_t* hSensor, uint8_t* pRef, uint16_t size, uint8_t* pIdx, uint16_t idxCount) {
  pal::Trace trace{kSystemGeneral};
  QEB_CHECK(checkHandle(trace, hSensor));
  // No minimum size is asked for, so a short record is found and then reported as invalid. The
  // caller relies on this to tell it from an absent one.
  const auto record = findOtpRecord(*hSensor->pSensorDevice, QEBFW_OTPROM_EXTAGTYPE_PELLORY_CALDATA_REV2_HPFBASELINE);
  if (!record) return trace.warn(QEB_RESULT_GEN_OBJECT_DOESNT_EXIST, "Failed to read OTP tag REV2_HPFBASELINE  \n\n");
  QEB_TRY(trace, copyReference(trace, record->bytes, kRev2HeadSize, {pRef, size}));
  // The size check above spans the head too, so up to kReferenceLines indices are sure to be
  // there.
  pal::copyBytes({pIdx, idxCount}, record->bytes.subspan(kRev2IndexOffset));
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t qebFindScalingFactorForHPFBaselineData(const uint8_t* pRaw, const uint8_t* pSecond, int8_t* pHp,
                                                   uint32_t height, uint32_t width, uint32_t headerLen,
                                                   uint16_t scaleNum, uint16_t scaleDen, uint32_t method) {
  pal::Trace trace{kSystemGeneral};
  if (scaleNum == 0 || scaleDen == 0) return trace.leave(QEB_RESULT_GEN_BAD_PARAM);
  // Every other method value selects NDM.
  const bool byOffset = method == SCS_HPF_METHOD_OFFSET;
  trace.status(byOffset ? "!! HPFOffset Calibration Method !! \n" : "!!! NDM Calibration Method !! \n");

  // One refiner serves the whole frame, so that an out-of-range offset affects the pixels after
  // it.
  OffsetRefiner refiner{{scaleNum, scaleDen}};
  for (uint32_t row = 0; row < height; ++row) {
    for (uint32_t i = row * width + headerLen; i < (row + 1) * width; ++i) {
      pHp[i] = byOffset ? refiner.byOffsetMethod(pRaw[i], pSecond[i]) : refiner.byNdmMethod(pRaw[i], pSecond[i]);
    }
  }
  return trace.leave(QEB_RESULT_OK);
}

// Adds up the squared errors of all reference lines and judges the one score made from them.
// Returns 1 for a pass and 0 for a failure. The rows in `pLineIdx` are not checked here, so the
// caller must make sure that they lie in the frame.
uint32_t validateHpBaseline(const int8_t* pHp, uint32_t width, uint32_t headerLen, const int8_t* pRef, uint32_t n,
                            uint32_t lineCount, const uint32_t* pLineIdx, uint32_t threshold, uint32_t* pVariance,
                            uint32_t /*flexId*/, uint32_t dcSubtract, uint32_t isRev2) {
  // The factory's limits are in these units.
  constexpr uint32_t kPlainDivisor = 4096;
  constexpr uint32_t kRev1Divisor = 800;
  constexpr uint32_t kRev2Divisor = 1280;
  constexpr uint32_t kNoPixelsScore = 0x7FFF;

  const pal::Log log{kSystemGeneral};
  const bool subtractMeans = dcSubtract != 0;
  // A REV2 reference skips every second pixel, so value i of a line belongs to column 2 * i.
  const uint32_t step = isRev2 == 1 ? 2 : 1;
  const uint32_t count = n / step;
  uint32_t total = 0;
  for (uint32_t line = 0; line < lineCount; ++line) {
    const int8_t* row = pHp + pLineIdx[line] * width + headerLen;
    total += squaredError({pRef + line * count, count}, subtractMeans, [&](int32_t i) { return row[i * step]; });
  }

  // A total of 8192 scores 2 at step 1, and 8192 / 2048 = 4 at step 2.
  uint32_t variance = total / (kPlainDivisor / step);  // each pixel compared stands for `step`
  if (subtractMeans) {
    // A total of 6400 scores 8 against REV1 and 5 against REV2. Without pixels the total would be
    // 0 and look like a perfect match, hence the fixed score.
    variance = n == 0 ? kNoPixelsScore : total / (step == 2 ? kRev2Divisor : kRev1Divisor);
    log.status("hpbaseline variance: linelength = %d numLines = %d \n", n, lineCount);
    log.status(step == 2 ? "!! New DC-Subtracted 5Line Score Method !! \n"
                         : "!! DC-Subtracted 5Line Score Method !! \n");
    log.status("5LINE SCORING hpbaseline variance: variance = %d\n", variance);
  } else {
    log.status("!! Non-DC Subtraction Score Method !! \n");
    log.status("hpbaseline variance: variance = %d\n", variance);
  }
  // Handed out before the verdict, so the caller gets the score of a failed check as well. A score
  // equal to the threshold passes.
  if (pVariance != nullptr) *pVariance = variance;
  if (variance <= threshold) return 1;
  log.error(subtractMeans ? "5LINE SCORING hpbaseline variance too high: threshold = %d, variance = %d\n"
                          : "hpbaseline variance too high: threshold = %d, variance = %d\n",
            threshold, variance);
  return 0;
}

// Judges each line by itself, with the means subtracted, where validateHpBaseline scores the sum
// of all lines. One bad line therefore cannot hide behind good ones.
uint32_t validateHpBaselineKelto(const uint8_t* pBaseline, uint32_t width, uint32_t headerLen, const int8_t* pRef,
                                 uint32_t n, uint32_t lineCount, const uint32_t* pLineIdx, uint32_t threshold,
                                 uint32_t* /*pVariance*/, uint16_t scaleNum, uint16_t scaleDen) {
  constexpr uint32_t kDivisor = 819;
  const pal::Log log{kSystemGeneral};
  log.status(
      "hpbaseline variance: linelength = %d numLines = %d baselineScalingFactor_mul = %d  "
      "baselineScalingFactor_div = %d \n",
      n, lineCount, scaleNum, scaleDen);
  if (scaleDen == 0) return 0;

  const HpfScale scale{scaleNum, scaleDen};
  uint32_t passed = 1;
  for (uint32_t line = 0; line < lineCount; ++line) {
    const uint8_t* row = pBaseline + pLineIdx[line] * width + headerLen;
    // The raw levels are scaled while they are compared, as the reference holds offsets.
    const uint32_t total = squaredError({pRef + line * n, n}, true, [&](int32_t i) { return scale.offsetFor(row[i]); });
    // A total of 8190 gives 10, which passes a threshold of 10 and fails one of 9.
    const uint32_t variance = total / kDivisor;
    log.status("\n VariancePrints:: VarianceSum:\t %d\n", total);
    log.status("\n VariancePrints1:: Rxvariance[%d]:\t %d\n", line, variance);
    if (variance > threshold) {
      log.error("\n VariancePrints2::Rxvariance[%d] too high: threshold = %d, variance = %d\n", line, threshold,
                variance);
      // The loop goes on, so the log shows the variance of the remaining lines too.
      passed = 0;
    } else {
      log.status("\n VariancePrints3::Rxvariance[%d] is normal: threshold = %d, variance = %d\n", line, threshold,
                 variance);
    }
  }
  return passed;
}
