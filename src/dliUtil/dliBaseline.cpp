#include "dliUtil/dliBaseline.h"

#include <algorithm>
#include <cstdlib>

#include "dliUtil/dliLine.h"
#include "dliUtil/dliStats.h"
#include "dliUtil/ifsFrameSelParams.h"
#include "dliUtil/ifsFrameStats.h"
#include "pal/debug/palTrace.h"
#include "pal/os/palOwners.h"

namespace {

// The swipe variant whose baseline is taken as it comes.
constexpr uint16_t kUnvalidatedFlexId = 20279;

constexpr uint32_t kBadLineShare = 4;     // one line in this many may show ridges
constexpr uint32_t kReferenceSlack = 7;   // a noisier baseline than this leaves the reference variance alone
constexpr uint32_t kFrameMarginRows = 4;  // not looked at, top and bottom
constexpr uint32_t kHistogramWidth = 32;

// Column averages outside this range are dead pixels; the first few are forgiven.
constexpr uint32_t kDarkestLiveColumn = 33;
constexpr uint32_t kBrightestLiveColumn = 223;
constexpr uint32_t kForgivenColumns = 3;
constexpr int kMaxColumnDeviation = 50;
constexpr uint32_t kDeviatingColumnShare = 10;

using Pixels = std::span<const uint8_t>;

// The lines of a capture that show noise but no ridges.
class QuietLines {
 public:
  QuietLines(const uint8_t* first, uint32_t stride, uint32_t width) : first_{first}, stride_{stride}, width_{width} {}

  // Lines without any noise are no measurement at all, and count neither way.
  // False when there is no quiet line, or no memory.
  bool collect(uint32_t lineCount, uint32_t maxVariance) {
    if (lines_.allocate(lineCount) != QEB_RESULT_OK) return false;
    uint32_t count = 0;
    for (uint32_t i = 0; i < lineCount; ++i) {
      const uint8_t* line = first_ + size_t{i} * stride_;
      const uint32_t variance = getQuasiLineVariance(line, width_);
      if (variance > maxVariance) {
        ++badCount_;
      } else if (variance != 0) {
        lines_[count++] = line;
        varianceSum_ += variance;
      }
    }
    lines_.shrink(count);
    return count != 0;
  }

  uint32_t badCount() const { return badCount_; }
  uint32_t averageVariance() const { return varianceSum_ / lines_.size(); }

  void averageColumns(std::span<uint8_t> averages) const {
    for (uint32_t column = 0; column < width_; ++column) {
      uint32_t sum = 0;
      for (const uint8_t* line : lines_) sum += line[column];
      averages[column] = static_cast<uint8_t>(sum / lines_.size());
    }
  }

  const uint8_t* closestTo(Pixels averages) const {
    return *std::ranges::min_element(lines_, {}, [&](const uint8_t* line) {
      uint32_t sum = 0;
      for (uint32_t column = 0; column < width_; ++column) sum += std::abs(line[column] - averages[column]);
      return sum / width_;
    });
  }

 private:
  const uint8_t* first_;
  uint32_t stride_;
  uint32_t width_;
  pal::Buffer<const uint8_t*> lines_;
  uint32_t badCount_ = 0;
  uint32_t varianceSum_ = 0;
};

template <class Visit>
void forEachCountingColumn(Pixels averages, Visit visit) {
  uint32_t forgiven = 0;
  for (const uint8_t average : averages) {
    const bool dead = average < kDarkestLiveColumn || average > kBrightestLiveColumn;
    if (!dead || ++forgiven > kForgivenColumns) visit(average);
  }
}

bool columnsAreEven(Pixels averages) {
  int sum = 0;
  int count = 0;
  forEachCountingColumn(averages, [&](int average) {
    sum += average;
    ++count;
  });
  if (count == 0) return false;
  uint32_t deviating = 0;
  forEachCountingColumn(averages, [&](int average) {
    if (std::abs(average - sum / count) > kMaxColumnDeviation) ++deviating;
  });
  return deviating <= averages.size() / kDeviatingColumnShare;
}

void replace(scsBaselineData_t& baseline, uint32_t width, uint32_t height, pal::Buffer<> data, pal::Buffer<> line) {
  pal::deallocate(baseline.pData);
  pal::deallocate(baseline.pLine);
  baseline = {scsBaselineStatusValid, width, height, data.release(), line.release()};
}

// False when the raw lines are shorter than the variant's samples need.
bool unpackLines(const dliFlexInfo_t& flex, const dliTimeslotTable_t& table, uint32_t headerLength,
                 const scsBaselineData_t& raw, uint8_t* lines) {
  const uint32_t fixedWidth =
      flex.lineFormat == DLI_LINE_FORMAT_TABLE_WIDTH || flex.lineFormat == DLI_LINE_FORMAT_PELLORY;
  for (size_t i = 0; i < raw.height; ++i, lines += flex.unpackedLineLength) {
    if (UnpackLineRT(raw.pData + i * raw.width, raw.width, lines, &table, fixedWidth, fixedWidth) == 0) return false;
    if (flex.pInterpolRanges != nullptr) ApplyInterpolateRangesToLine(lines + headerLength, flex.pInterpolRanges);
  }
  return true;
}

qebResult_t processLines(pal::Log& log, const dliFlexInfo_t& flex, const dliTimeslotTable_t& table,
                         uint32_t headerLength, scsBaselineData_t& raw, uint32_t& refVariance,
                         scsBaselineData_t& baseline) {
  const uint32_t length = flex.unpackedLineLength;
  if (headerLength > length || DLI_LINE_HEADER_LENGTH + table.sampleCount > length) return QEB_RESULT_GEN_BAD_PARAM;
  pal::Buffer<> lines;
  pal::Buffer<> row;
  if (lines.allocate(uint64_t{raw.height} * length) != QEB_RESULT_OK || row.allocate(length) != QEB_RESULT_OK) {
    return log.outOfMemory();
  }
  if (!unpackLines(flex, table, headerLength, raw, lines.data())) return QEB_RESULT_GEN_BAD_PARAM;

  uint32_t average = 0;
  uint32_t best = 0;
  uint32_t valid = 1;
  if (flex.flexId == kUnvalidatedFlexId) {
    for (uint32_t column = headerLength; column < length; ++column) {
      row[column] = static_cast<uint8_t>(getColumnAverage(&lines[column], length, raw.height));
    }
  } else {
    qebProcessAndValidateBaselineData(lines.data(), raw.height, length, headerLength, length - headerLength,
                                      refVariance, flex.fingerPresentThresh, raw.height / kBadLineShare, row.data(),
                                      &average, &best, &valid);
  }
  raw.status = valid != 0 ? scsBaselineStatusValid : scsBaselineStatusInvalid;
  if (valid == 0) return QEB_RESULT_OK;

  replace(baseline, length, 1, std::move(row), {});
  if (refVariance == 0 || average < refVariance + kReferenceSlack) refVariance = best;
  return QEB_RESULT_OK;
}

qebResult_t processFrame(pal::Log& log, const dliFlexInfo_t& flex, uint32_t headerLength, scsBaselineData_t& raw,
                         uint32_t* pRefVariance, scsBaselineData_t& baseline, uint32_t strict) {
  uint32_t maximum = 0;
  uint32_t valid = 0;
  qebProcessAndValidateBaselineData2D(raw.pData, raw.height, raw.width, headerLength, kHistogramWidth,
                                      dliUtil::baselineFingerThreshold(flex), raw.height / kBadLineShare, strict,
                                      nullptr, &maximum, &valid);
  raw.status = valid != 0 ? scsBaselineStatusValid : scsBaselineStatusInvalid;
  if (valid == 0) return QEB_RESULT_OK;

  pal::Buffer<> frame;
  pal::Buffer<> line;
  if (frame.assign({raw.pData, size_t{raw.width} * raw.height}) != QEB_RESULT_OK ||
      (raw.pLine != nullptr && line.assign({raw.pLine, raw.width}) != QEB_RESULT_OK)) {
    return log.outOfMemory(QEB_RESULT_GEN_INVALID);
  }
  replace(baseline, raw.width, raw.height, std::move(frame), std::move(line));
  if (pRefVariance != nullptr) *pRefVariance = maximum;
  return QEB_RESULT_OK;
}

}  // namespace

qebResult_t ProcessBaselineData(const dliFlexInfo_t* pFlexInfo, const uint8_t* tsData, uint32_t tsSize,
                                uint32_t bitsPerSample, uint32_t headerLength, scsBaselineData_t* pRaw,
                                uint32_t* pRefVariance, scsBaselineData_t* pBaseline, uint32_t strict) {
  pal::Log log{pal::kSystemGeneral};
  if (pFlexInfo == nullptr || pRaw == nullptr || pBaseline == nullptr) return QEB_RESULT_GEN_BAD_PARAM;
  if (pRaw->pData == nullptr || pRaw->height == 0) {
    pRaw->status = scsBaselineStatusInvalid;
    return QEB_RESULT_OK;
  }
  if (pFlexInfo->rows != 1) return processFrame(log, *pFlexInfo, headerLength, *pRaw, pRefVariance, *pBaseline, strict);

  if (pRefVariance == nullptr) return QEB_RESULT_GEN_BAD_PARAM;
  dliTimeslotTable_t table{};
  QEB_TRY_OR(log, error, ProcessTimeslotTable(tsData, tsSize, bitsPerSample, pFlexInfo, &table),
             "ProcessTimeslotTable failed with status: %s\n");
  return processLines(log, *pFlexInfo, table, headerLength, *pRaw, *pRefVariance, *pBaseline);
}

void qebProcessAndValidateBaselineData(const uint8_t* lines, uint32_t lineCount, uint32_t stride, uint32_t firstCol,
                                       uint32_t width, uint32_t refVariance, uint32_t threshold, uint32_t maxBadLines,
                                       uint8_t* pBaseline, uint32_t* pAverage, uint32_t* pBestVariance,
                                       uint32_t* pValid) {
  *pValid = 0;
  const uint32_t nearReference = refVariance + std::min(3U, refVariance / 4);
  QuietLines quiet{lines + firstCol, stride, width};
  if (!quiet.collect(lineCount, std::max(threshold, nearReference)) || quiet.badCount() > maxBadLines) return;
  if (refVariance != 0 && quiet.averageVariance() > std::min(threshold, nearReference)) return;

  pal::Buffer<> averages;
  if (averages.allocate(width) != QEB_RESULT_OK) return;
  quiet.averageColumns(averages);
  if (!columnsAreEven(averages)) return;

  std::ranges::copy(averages, pBaseline + firstCol);
  *pBestVariance = getQuasiLineVariance(quiet.closestTo(averages), width);
  *pAverage = quiet.averageVariance();
  *pValid = 1;
}

uint32_t qebProcessAndValidateBaselineData2D(const uint8_t* frame, uint32_t rows, uint32_t cols, uint32_t firstCol,
                                             uint32_t /*histogramWidth*/, uint32_t threshold, uint32_t maxBadRows,
                                             uint32_t strict, uint32_t* pAverage, uint32_t* pMaximum,
                                             uint32_t* pValid) {
  const uint32_t innerRows = rows > 2 * kFrameMarginRows ? rows - 2 * kFrameMarginRows : 0;
  uint32_t sum = 0;
  uint32_t maximum = 0;
  uint32_t badRows = 0;
  for (size_t row = kFrameMarginRows; row < kFrameMarginRows + innerRows; ++row) {
    const uint32_t activity = dliUtil::rowActivity(frame + row * cols, cols, firstCol);
    sum += activity;
    maximum = std::max(maximum, activity);
    if (activity > threshold) ++badRows;
  }
  const uint32_t average = innerRows != 0 ? sum / innerRows : 0;
  *pValid = innerRows != 0 && (strict != 1 || badRows <= maxBadRows);
  if (pAverage != nullptr) *pAverage = average;
  if (pMaximum != nullptr) *pMaximum = maximum;
  return average;
}
