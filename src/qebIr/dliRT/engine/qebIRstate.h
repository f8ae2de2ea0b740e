// The state of the reconstruction engine, and the header in which a stored line carries its estimates.
#pragma once

#include <algorithm>

#include "dliUtil/dliArena.h"
#include "dliUtil/dliCull.h"
#include "dliUtil/dliLine.h"
#include "pal/debug/palTrace.h"
#include "qebIr/dliRT/engine/qebIR.h"

extern DbgInfo_t gIrDliDbg;

struct qebIrState_t;

// Returns the direction that it stands for.
using qebIrCorrelator_t = uint32_t (*)(qebIrState_t* state, uint8_t* entry, const qebNCCStats_t* segmentStats,
                                       const qebNCCStats_t* stripStats, uint32_t n, uint32_t* pShiftHistory);

namespace dliRT {

inline constexpr pal::TraceSystem kSystemImager{&gIrDliDbg, 0x10};

constexpr uint8_t kLineStart = 0x01;
constexpr uint8_t kScanlineTag = 0xFE;
constexpr uint8_t kMidGrey = 128;
constexpr uint8_t kWhite = 255;
constexpr int kNominalLag = 8;
constexpr uint32_t kHistoryLines = 24;
constexpr uint32_t kRecentLines = 4;
constexpr uint32_t kMaxRowBytes = 256;
constexpr uint32_t kMaxImageRows = 512;
constexpr int kMaxUsedLines = 1024;
constexpr uint32_t kStictionRecords = 4;
constexpr int kMaxShift = 9;  // pixels between the motion strip and the image segment

// Once correlated, a line's header holds a pair of each of these: add the direction. The counter stays as sent.
enum HeaderByte : uint32_t { kLagByte = 0, kCounterByte = 2, kShiftByte = 4, kConfidenceByte = 6 };
// Until then, the scan periods since the line before, if some were missed.
constexpr uint32_t kGapByte = 4;

inline uint16_t counterOf(const uint8_t* line) {
  return static_cast<uint16_t>(line[kCounterByte] | line[kCounterByte + 1] << 8);
}

constexpr uint8_t saturated(int value) { return static_cast<uint8_t>(std::clamp<int>(value, 0, kWhite)); }

// The correlation results of one direction.
struct Track {
  uint16_t bestScore;
  int8_t lag;
  int8_t shift;
  uint16_t lastGoodLine;
  uint16_t lastBadLine;
  uint16_t badCount;
  uint16_t goodCount;
  uint8_t lagHistory[kRecentLines];  // by the processed count
  uint16_t scoreHistory[kRecentLines];
  uint32_t scoreSum;
  uint16_t lagCorrection;  // taken off the next start lag, once
  int16_t settleCount;     // negative: lines to wait after a gap in the stream
  int16_t guardCount;      // positive: lines for which the lag may not jump
};

// The evidence for motion along the row, to one side.
struct SidewaysTrack {
  uint32_t scoreSum;
  uint16_t shiftSum;
};

// Speed during the capture, as the percentage of scans that were not culled.
struct SpeedEstimator {
  uint32_t lastReportTime;
  uint16_t droppedScans;
  uint8_t history[3];
  uint8_t reports;
  uint8_t maximum;
  uint8_t average;
};

struct StictionZone {
  uint32_t start : 12;
  uint32_t length : 10;
};

enum RestStatus : uint8_t { kRestLongEnough = 0x1, kRestFingerSeen = 0x2, kRestSlow = 0x4, kRestAtRest = 0x8 };

}  // namespace dliRT

struct qebIrState_t {
  qebPersistentArena_t arena;
  uint32_t volatileSize;
  uint32_t reconBufferSize;
  uint32_t workingSize;
  uint32_t irFlags;  // qebIrFlag_t bits
  uint16_t cullOptions;
  uint8_t directionMode;
  uint8_t direction;
  bool initialized;
  const qebIrSensorDescriptor_t* sensorDesc;
  void* volatileMem;
  uint8_t* reconBuffer;
  const qebIrBuffers_t* openInfo;
  const qebIrSensorLagRecord_t* cemInfo;
  qebIrEvent_t* event;
  qebIrEventCallback_t eventCallback;
  void* callbackContext;
  const int8_t* baseline;
  qebIrMetrics_t* irStats;

  // During the capture the working area holds the blocks below it; the final pass makes a stack arena of it.
  uint8_t* workingArea;  // begins with the last line that culling kept
  qebNCCStats_t* cullScratch;
  uint8_t* prefilterLine;
  qebIrCorrelator_t correlator;

  uint8_t cullMinChanged;
  uint8_t cullDiffThreshold;
  uint8_t segmentStart;
  uint8_t baselineLevel;
  uint8_t nominalYlag;
  bool baselineRejected;
  bool storesMotionStrip;
  uint16_t paddedLineLength;
  uint16_t motionStart;
  uint16_t lineLength;
  uint16_t frameRows;
  uint16_t frameColumns;
  uint32_t baselineLevelFx;  // with 20 fraction bits

  uint32_t sensorTime;
  uint16_t lastRawTime;
  uint16_t previousRawTime;
  uint16_t previousCounter;
  uint16_t firstRawCounter;
  uint32_t firstSensorTime;
  uint32_t firstMarker;
  uint32_t lastMarker;
  dliRT::SpeedEstimator speed;
  uint32_t linesReceived;
  uint32_t lineCount;  // processed, that is not culled
  qebSensorLineHeader_t header;
  qebCullState_t cull;

  // The imager's.
  uint32_t linesCulled;
  uint32_t captureComplete;
  uint32_t selectedFrame;
  uint32_t bitReduction[2];
  uint8_t restStat;  // RestStatus bits
  uint8_t restDetection;
  qebIrFingerBounds_t fingerBounds;

  qebCircBuffer_t history;  // scanlines, each followed by the statistics of its segment and its strip
  qebCircBuffer_t reconStore;
  qebCircBuffer_t spillStore;
  qebCompoundCircBuffer_t lines;  // both stores, by age
  qebCircBuffer_t rawLines;

  dliRT::Track tracks[2];  // by direction
  dliRT::SidewaysTrack right;
  dliRT::SidewaysTrack left;

  // From the lag profiles.
  uint8_t maxYlag;
  uint8_t minYlag;
  uint8_t yRegionCount;
  uint8_t xRegionCount;
  int8_t meanXlag;
  uint8_t meanAbsXlag;
  int8_t meanXlagFirstHalf;
  int8_t meanXlagSecondHalf;
  uint8_t tipConfThreshold;
  uint8_t stictionCount;
  uint16_t stictionTotal;
  dliRT::StictionZone stictionRing[dliRT::kStictionRecords];

  // From the reconstruction.
  uint16_t rows;
  uint16_t columns;  // bytes in a row
  int16_t shiftSum;
  uint16_t absShiftSum;
  uint16_t duplicatedRows;
  uint16_t skippedRows;
  int16_t meanShift16;
  uint8_t meanLag;
  uint8_t meanLagFirstHalf;
  int8_t score;  // -1: too little data
  uint8_t reportedDirection;
  uint16_t firstLineUsed;
  uint16_t lastLineUsed;
  uint16_t newestCounter;
  uint16_t oldestCounter;

  // From post-processing.
  uint8_t emptyBlockPercent;
  uint8_t maxLineDeviation;
  uint8_t centreAverage;
  uint8_t centreDeviation;
  uint16_t remainingRows;
  uint16_t fingerWidth;
  uint32_t widthPercent;
  bool partialFingerFlag;
  bool faintHistogramFlag;

  uint32_t quality;
  uint32_t qualNumRowsTooShort;
  uint32_t qualYlagTooFast;
  uint32_t qualMicrosecsTooFast;

  bool has(uint32_t anyOfFlags) const { return (irFlags & anyOfFlags) != 0; }
  bool isSwipeSensor() const { return sensorDesc->rowsPerFrame <= 1; }

  // A frame has no lags; its texture is reported in their place.
  uint8_t firstLagStatistic() const { return has(QEB_IR_FRAME_MODE) ? emptyBlockPercent : maxYlag; }
  uint8_t secondLagStatistic() const { return has(QEB_IR_FRAME_MODE) ? maxLineDeviation : minYlag; }

  // Millimetres a second.
  uint32_t speedAt(uint32_t lag) const { return sensorDesc->stripDistance * 1000 / (sensorDesc->linePeriod * lag + 1); }

  // Null when there is none.
  uint8_t* storedLine(int age) const { return qebGetEntryFromCompoundCircBuffer(static_cast<uint32_t>(age), &lines); }
  int storedLines() const { return static_cast<int>(lines.count); }

  // Reports an event whose other fields have been filled in.
  void send(qebIrEventId_t id) const {
    event->id = id;
    if (eventCallback != nullptr) eventCallback(event, callbackContext);
  }
};

using IRstate_t = qebIrState_t;

namespace dliRT {

inline qebIrState_t& stateOf(void* handle) { return *static_cast<qebIrState_t*>(handle); }

// Writes the metrics block and lets go of it, for an image that is about to change hands.
void finishMetrics(qebIrState_t& state);

// A zeroed array from the working area, for the final pass; null if there is no room.
template <typename T>
class Scratch {
 public:
  Scratch(qebIrState_t& state, uint32_t count) : arena_{state.workingArea} {
    void* block = nullptr;
    if (volatileMemAlloc(arena_, count * sizeof(T), &block) != QEB_RESULT_OK) return;
    data_ = static_cast<T*>(block);
    std::fill_n(data_, count, T{});
  }
  ~Scratch() {
    if (data_ != nullptr) volatileMemFree(arena_);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  T* data() const { return data_; }

 private:
  void* arena_;
  T* data_ = nullptr;
};

}  // namespace dliRT
