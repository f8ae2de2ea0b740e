// Grading an image from the statistics of its reconstruction and post-processing.

#include <cstdlib>

#include "dliUtil/dliStats.h"
#include "qebIr/dliRT/engine/qebIRpostProcess.h"

using namespace dliRT;

namespace {

constexpr uint32_t kFailed = QEB_IMAGE_QUALITY_PROCESS_FAILED;
// The other bits only serve the grading itself.
constexpr uint32_t kReportedBits = kFailed | QEB_IMAGE_QUALITY_EMPTY_TOUCH | QEB_IR_QUALITY_POOR_IMAGE |
                                   QEB_IR_QUALITY_WEAK_CONTRAST | QEB_IR_QUALITY_EMPTY_CANDIDATE | 0x2000 |
                                   QEB_IMAGE_QUALITY_TOO_FAST;
static_assert(kReportedBits == 0x99202002);

uint32_t gradeLength(const qebIrState_t& state, int rows) {
  if (state.has(QEB_IR_FRAME_MODE) || static_cast<uint32_t>(rows) >= state.qualNumRowsTooShort) return 0;
  if (rows <= 75 && state.score <= 65) return QEB_IR_QUALITY_TOO_SHORT | QEB_IR_QUALITY_NO_FINGER;
  const bool usable = rows > 125 && state.lineCount >= 50;
  return QEB_IR_QUALITY_TOO_SHORT | (usable ? 0 : kFailed);
}

uint32_t gradeSpeed(const qebIrState_t& state, int rows) {
  const uint32_t micros = subtract16bitTime(state.newestCounter, state.oldestCounter) * state.sensorDesc->linePeriod;
  const int duplicated = state.duplicatedRows;
  const bool fast = (state.meanLag <= state.qualYlagTooFast && duplicated > rows / 6) ||
                    (state.meanLagFirstHalf < state.qualYlagTooFast && duplicated > rows / 8) ||
                    (rows < 300 && duplicated > rows / 3 + 20);
  const int skipped = state.skippedRows - state.stictionTotal;
  const bool lagging = state.meanLag > state.nominalYlag;
  const bool slow = (micros > 450000 && state.meanLag > 12) ||
                    (micros > 1000000 && skipped > (lagging ? rows / 5 : 2 * rows / 3)) ||
                    (micros > 1500000 && lagging);
  return (fast && micros < state.qualMicrosecsTooFast ? QEB_IMAGE_QUALITY_TOO_FAST : 0) |
         (slow ? uint32_t{QEB_IR_QUALITY_TOO_SLOW} : 0);
}

uint32_t gradeStiction(const qebIrState_t& state) {
  constexpr int kHarmlessLines = 30;
  int stuck = 0;
  for (uint32_t i = 0; i < std::min<uint32_t>(state.stictionCount, kStictionRecords); ++i) {
    const int start = state.stictionRing[i].start;
    const int length = state.stictionRing[i].length;
    if (start >= state.firstLineUsed && start + length + 49 < state.lastLineUsed) stuck += length;
  }
  return stuck > kHarmlessLines ? uint32_t{QEB_IR_QUALITY_STICTION} : 0;
}

uint32_t gradeSkew(const qebIrState_t& state) {
  const int shift16 = std::abs(state.meanShift16);
  if (shift16 <= 8 * 16) return 0;
  return QEB_IR_QUALITY_SKEWED | (shift16 > 10 * 16 ? kFailed : 0);
}

uint32_t gradeSwipeContrast(const qebIrState_t& state, bool tooShort) {
  if (state.centreDeviation <= 58) return QEB_IR_QUALITY_WEAK_CONTRAST | kFailed;
  const bool dark = state.centreAverage <= 106 || (state.centreAverage <= 115 && state.centreDeviation <= 73);
  return state.centreDeviation <= 68 || (dark && !tooShort) ? uint32_t{QEB_IR_QUALITY_WEAK_CONTRAST} : 0;
}

uint32_t gradeFrameTexture(const qebIrState_t& state) {
  if (state.emptyBlockPercent <= 30) return 0;
  return QEB_IR_QUALITY_POOR_IMAGE | (state.emptyBlockPercent > 60 ? QEB_IMAGE_QUALITY_EMPTY_TOUCH : 0);
}

uint32_t grade(qebIrState_t& state) {
  constexpr int kLowScore = 40;
  if (state.partialFingerFlag || (state.isSwipeSensor() && state.yRegionCount == 0)) return QEB_IR_QUALITY_NO_FINGER;

  const int rows = hasCoarsePitch(state) && state.rows >= kFewestGradedRows ? state.rows * 3 / 2 : state.rows;
  uint32_t quality =
      state.quality | gradeLength(state, rows) | gradeSpeed(state, rows) | gradeStiction(state) | gradeSkew(state);
  if (state.score <= kLowScore) quality |= QEB_IR_QUALITY_LOW_SCORE;
  if (state.faintHistogramFlag) quality |= QEB_IMAGE_QUALITY_PRESSURE_TOO_LIGHT;
  state.widthPercent = 100;
  const bool tooShort = (quality & QEB_IR_QUALITY_TOO_SHORT) != 0;
  return quality | (state.isSwipeSensor() ? gradeSwipeContrast(state, tooShort) : gradeFrameTexture(state));
}

// Ten lines across one half of the image.
class TextureTally {
 public:
  static constexpr uint32_t kLines = 10;

  void add(const uint8_t* line, uint32_t length, uint32_t darkestMean) {
    constexpr uint32_t kBrightestMean = 224;
    constexpr uint32_t kMostExtrema = 42;
    constexpr int kConvincingRun = 5;
    IRlineTexture_t texture;
    const bool textured = countLineExtrema(line, length, &texture) <= kMostExtrema && texture.mean >= darkestMean &&
                          texture.mean <= kBrightestMean;
    textured_ += textured ? 1 : 0;
    run_ = textured ? run_ + 1 : 0;
    hasRun_ = hasRun_ || run_ >= kConvincingRun;
    meanSum_ += texture.mean;
  }

  bool hasRun() const { return hasRun_; }
  bool mostly() const { return textured_ > 6; }
  int mean() const { return static_cast<int>(meanSum_ / kLines); }

 private:
  int textured_ = 0;
  int run_ = 0;
  bool hasRun_ = false;
  uint32_t meanSum_ = 0;
};

bool hasTexturedColumns(const qebIrState_t& state, uint32_t firstColumn) {
  constexpr uint32_t kRowsExamined = 100;
  constexpr uint32_t kDarkestMean = 51;
  const uint32_t length = std::min<uint32_t>(state.rows, kRowsExamined);
  const uint8_t* top = state.reconBuffer + (state.rows - length) / 2 * state.columns + firstColumn;
  TextureTally tally;
  for (uint32_t i = 1; i <= TextureTally::kLines; ++i) {
    uint8_t column[kRowsExamined];
    for (uint32_t row = 0; row < length; ++row) column[row] = top[row * state.columns + i * (state.columns / 22)];
    tally.add(column, length, kDarkestMean);
  }
  return tally.mostly() || tally.hasRun();
}

}  // namespace

qebResult_t IRqualityDetermination(qebIrState_t* state) {
  const pal::Log log{kSystemImager};
  const bool atRest = state->restDetection != 0 && state->reportedDirection == QEB_IR_REST;
  uint32_t quality = atRest ? (state->quality & kReportedBits) | QEB_IR_QUALITY_REST
                            : (state->quality | grade(*state)) & kReportedBits;
  if ((quality & QEB_IR_QUALITY_EMPTY_CANDIDATE) != 0) quality &= ~QEB_IR_QUALITY_POOR_IMAGE;
  if ((quality & QEB_IR_QUALITY_NO_FINGER) == QEB_IR_QUALITY_NO_FINGER) {
    quality &= ~QEB_IR_QUALITY_EMPTY_CANDIDATE;
    if ((quality & QEB_IMAGE_QUALITY_EMPTY_TOUCH) == 0) {
      quality |= QEB_IMAGE_QUALITY_EMPTY_TOUCH;
      log.status("Setting Empty Touch Flag %x\n", quality);
    }
  }

  state->quality = quality;
  if (quality != 0) {
    state->event->flags = quality;
    state->send(QEB_IR_EVENT_QUALITY);
  }
  if (state->has(QEB_IR_EVERY_FRAME)) state->quality = 0;
  log.status("Final IR quality %x\n", state->quality);
  return QEB_RESULT_OK;
}

uint32_t countLineExtrema(const uint8_t* line, uint32_t n, IRlineTexture_t* pTexture) {
  *pTexture = {.mean = getLineAverage(line, n), .extrema = 0};
  for (uint32_t i = 1; i + 1 < n; ++i) {
    if ((line[i] - line[i - 1]) * (line[i] - line[i + 1]) > 0) ++pTexture->extrema;
  }
  return pTexture->extrema;
}

uint32_t IsAFingerSwipeOrNot(const qebIrState_t* state) {
  constexpr uint32_t kConvincingRows = 150;
  const uint32_t rows = state->rows;
  const uint32_t half = state->columns / 2;
  const bool scaled = hasCoarsePitch(*state) && rows >= kFewestGradedRows;
  const uint32_t length = scaled ? state->sensorDesc->pixelPitch * rows / 50 : rows;
  if (rows <= TextureTally::kLines || state->duplicatedRows > length / 3) return 0;

  TextureTally left;
  TextureTally right;
  for (uint32_t i = 1; i <= TextureTally::kLines; ++i) {
    const uint8_t* row = state->reconBuffer + i * (rows / (TextureTally::kLines + 1)) * state->columns;
    left.add(row, half, 0);
    right.add(row + half, half, 0);
  }
  if (!left.hasRun() && !right.hasRun()) return 0;
  if (state->columns < 5 && std::abs(left.mean() - right.mean()) < 50) return 0;
  if (rows < kConvincingRows && !hasTexturedColumns(*state, right.hasRun() ? half : 0)) return 0;
  return left.mostly() && right.mostly() ? 2 : 1;
}
