// Setting the engine up in its caller's memory, and ending it.

#include <new>

#include "dliUtil/dliStats.h"
#include "pal/os/palSettings.h"
#include "qebIr/dliRT/engine/qebIRcorrelate.h"
#include "qebIr/dliRT/engine/qebIRstate.h"

using namespace dliRT;

namespace {

constexpr pal::Setting kNumRowsTooShort{pal::kKeyIr, "qualNumRowsTooShort", 236};
constexpr pal::Setting kYlagTooFast{pal::kKeyIr, "qualYlagTooFast", 4};
constexpr pal::Setting kMicrosecsTooFast{pal::kKeyIr, "qualMicrosecsTooFast", 125000};

// The same room on every word size, so that the spill store behind it holds the same lines.
constexpr uint32_t kStateRoom = 1024;
constexpr uint32_t kMinWorkingSize = 7000;
constexpr uint32_t kMinRawLineStoreSize = 288000;
static_assert(sizeof(qebIrState_t) <= kStateRoom && alignof(qebIrState_t) <= DLI_ARENA_ALIGNMENT);
static_assert(kStateRoom + kMinWorkingSize <= QEB_IR_FRAME_PERSISTENT_SIZE);

constexpr uint16_t kCommonCullOptions = QEB_CULL_CHANGED_PIXELS | QEB_CULL_SIMILARITY | QEB_CULL_TEXTURE_SIMILARITY |
                                        QEB_CULL_SIDE_TEXTURE | QEB_CULL_TRACK_SPREAD;
constexpr uint16_t kExtraCullOption = 0x8;

constexpr uint32_t kLowestBaseline = 64;
constexpr uint32_t kHighestBaseline = 192;
constexpr uint32_t kMetricNoBaseline = 0xFFFFFFFF;
constexpr uint32_t kMetricBaselineRejected = 0xFFFFFFFE;

bool areasSuffice(uint32_t volatileSize, uint32_t reconSize, const qebIrBuffers_t* buffers, uint32_t flags) {
  const uint32_t minReconSize = (flags & QEB_IR_STORE_4BIT) != 0 ? QEB_IR_MIN_PACKED_RECON_SIZE : QEB_IR_MIN_RECON_SIZE;
  if (volatileSize < QEB_IR_MIN_VOLATILE_SIZE) return false;
  if ((flags & QEB_IR_FRAME_MODE) == 0 && reconSize < minReconSize) return false;
  if (buffers == nullptr) return (flags & (QEB_IR_KEEP_RAW_IMAGE | QEB_IR_INTERPOLATE)) == 0;
  if ((flags & QEB_IR_KEEP_RAW_IMAGE) != 0 && (buffers->rawImage == nullptr || buffers->rawImageSize < reconSize)) {
    return false;
  }
  return (flags & QEB_IR_DEFERRED) == 0 || buffers->rawLineStore == nullptr ||
         buffers->rawLineStoreSize >= kMinRawLineStoreSize;
}

bool isWorkable(const qebIrSensorDescriptor_t& sensor) {
  if (sensor.size != QEB_IR_DESCRIPTOR_SIZE || uint64_t{sensor.headerLength} + sensor.imageColumns > kMaxRowBytes) {
    return false;
  }
  if (sensor.rowsPerFrame != 1) return true;
  // The correlation slides the image segment to either side.
  return sensor.headerLength >= DLI_LINE_HEADER_LENGTH && sensor.segmentColumn >= kMaxShift &&
         uint64_t{sensor.segmentColumn} + sensor.motionColumns + kMaxShift <= sensor.imageColumns;
}

// A frame is graded like a flawless swipe.
qebResult_t presetFrame(qebIrState_t& state, const qebIrEvent_t& frameSize) {
  if (frameSize.rows > kMaxImageRows || frameSize.columns > kMaxRowBytes) return QEB_RESULT_GEN_BAD_PARAM;
  if (uint32_t{frameSize.rows} * frameSize.columns > state.reconBufferSize) return QEB_RESULT_GEN_BUFFER_TOO_SMALL;
  state.rows = state.frameRows = frameSize.rows;
  state.columns = state.frameColumns = frameSize.columns;
  state.score = 100;
  state.yRegionCount = 10;
  state.meanLag = state.meanLagFirstHalf = kNominalLag;
  state.lineCount = frameSize.rows;
  return QEB_RESULT_OK;
}

qebResult_t setGeometry(qebIrState_t& state) {
  const qebIrSensorDescriptor_t& sensor = *state.sensorDesc;
  state.segmentStart = static_cast<uint8_t>(sensor.headerLength + sensor.segmentColumn);
  state.motionStart = static_cast<uint16_t>(sensor.headerLength + sensor.imageColumns);
  state.lineLength = static_cast<uint16_t>(state.motionStart + sensor.motionColumns);
  state.paddedLineLength = static_cast<uint16_t>(pal::roundUpToWord(state.lineLength));
  const uint32_t nominalLag = sensor.linePitch != 0 ? sensor.stripDistance / sensor.linePitch : 0;
  state.nominalYlag = static_cast<uint8_t>(nominalLag);
  return nominalLag == kNominalLag || state.has(QEB_IR_FRAME_MODE) ? QEB_RESULT_OK : QEB_RESULT_GEN_BAD_PARAM;
}

void setCulling(qebIrState_t& state) {
  const bool nibbles = state.has(QEB_IR_HIGH_NIBBLES);
  state.cullOptions = kCommonCullOptions | (nibbles ? QEB_CULL_FINE_JUMP_STRICT : QEB_CULL_JUMP_STRICT);
  if (state.has(QEB_IR_EXTRA_CULL_OPTION)) state.cullOptions |= kExtraCullOption;
  state.cullMinChanged = nibbles ? 5 : 2;
  state.cullDiffThreshold = nibbles ? 16 : 25;
}

qebResult_t adoptBuffers(qebIrState_t& state, const qebIrBuffers_t& buffers) {
  if (buffers.size != QEB_IR_BUFFERS_SIZE) return QEB_RESULT_GEN_BAD_PARAM;
  state.openInfo = &buffers;
  state.irStats = buffers.metrics;
  if (buffers.rawLineStore == nullptr) return QEB_RESULT_OK;
  std::fill_n(buffers.rawLineStore, buffers.rawLineStoreSize, kWhite);
  return qebInitCircBuffer(buffers.rawLineStoreSize, state.lineLength, state.lineLength, buffers.rawLineStore,
                           &state.rawLines, 0);
}

template <typename T>
qebResult_t take(qebIrState_t& state, uint32_t size, T*& block) {
  void* memory = nullptr;
  QEB_CHECK(persistentMemAlloc(&state.arena, size, &memory, 1));
  block = static_cast<T*>(memory);
  return QEB_RESULT_OK;
}

qebResult_t setUpStores(qebIrState_t& state) {
  const uint32_t spillSize = (state.arena.capacity - state.arena.used) / DLI_ARENA_ALIGNMENT * DLI_ARENA_ALIGNMENT;
  uint8_t* spill = nullptr;
  QEB_CHECK(take(state, spillSize, spill));

  // Lines that are correlated straight from the store need their motion strip.
  state.storesMotionStrip = state.has(QEB_IR_DEFERRED) && state.rawLines.base == nullptr;
  uint32_t width = state.storesMotionStrip ? state.lineLength : state.motionStart;
  if (state.has(QEB_IR_STORE_4BIT)) width -= (width - state.sensorDesc->headerLength) / 2;
  const auto entrySize = static_cast<uint32_t>(pal::roundUpToWord(width));
  if (spillSize < entrySize) return QEB_RESULT_GEN_BUFFER_TOO_SMALL;

  QEB_CHECK(qebInitCircBuffer(state.reconBufferSize, entrySize, width, state.reconBuffer, &state.reconStore,
                              QEB_CIRC_BUFFER_REVERSE));
  QEB_CHECK(qebInitCircBuffer(spillSize, entrySize, width, spill, &state.spillStore, QEB_CIRC_BUFFER_REVERSE));
  return qebInitCompoundCircBuffer(&state.spillStore, &state.reconStore, &state.lines, 0);
}

qebResult_t layOutMemory(qebIrState_t& state) {
  const uint32_t workingStart = state.arena.used;
  QEB_CHECK(take(state, state.paddedLineLength, state.workingArea));
  if (state.sensorDesc->rowsPerFrame != 1) {
    state.workingSize = state.arena.capacity - workingStart;
    return QEB_RESULT_OK;
  }

  const uint32_t entrySize = state.paddedLineLength + 2 * sizeof(qebNCCStats_t);
  uint8_t* history = nullptr;
  uint8_t* filler = nullptr;
  QEB_CHECK(take(state, sizeof(qebNCCStats_t), state.cullScratch));
  QEB_CHECK(take(state, kHistoryLines * entrySize, history));
  QEB_CHECK(take(state, state.lineLength, state.prefilterLine));
  QEB_CHECK(take(state, kMinWorkingSize - std::min(kMinWorkingSize, state.arena.used - workingStart), filler));
  state.workingSize = state.arena.used - workingStart;
  QEB_CHECK(qebInitCircBuffer(kHistoryLines * entrySize, entrySize, state.lineLength, history, &state.history, 0));
  return setUpStores(state);
}

// Replaces samples by their signed distance from a level.
void makeCorrections(uint8_t* samples, uint32_t count, int level, int sign) {
  for (uint32_t i = 0; i < count; ++i) {
    samples[i] = static_cast<uint8_t>(std::clamp(sign * (samples[i] - level), -INT8_MAX, +INT8_MAX));
  }
}

qebResult_t prepareBaseline(qebIrState_t& state, const qebIrSensorDescriptor_t& sensor) {
  uint32_t level = kMidGrey;
  if (sensor.baseline == nullptr) {
    state.irFlags &= ~(QEB_IR_BASELINE_LINES | QEB_IR_BASELINE_IMAGE);
    state.quality |= QEB_IR_QUALITY_BAD_BASELINE;
  } else if (state.has(QEB_IR_FRAME_MODE)) {
    if (sensor.rowsPerFrame != state.frameRows) return QEB_RESULT_GEN_BAD_PARAM;
    for (size_t row = 0; row < sensor.rowsPerFrame; ++row) {
      makeCorrections(sensor.baseline + row * sensor.baselineStride + sensor.headerLength, sensor.imageColumns,
                      kMidGrey, 1);
    }
  } else {
    level = getLineAverage(sensor.baseline + sensor.headerLength, sensor.imageColumns);
    makeCorrections(sensor.baseline + sensor.headerLength, sensor.imageColumns, static_cast<int>(level), 1);
    makeCorrections(sensor.baseline + state.motionStart, sensor.motionColumns, static_cast<int>(level),
                    sensor.motionPolarity == 1 ? -1 : 1);
    if (level < kLowestBaseline || level > kHighestBaseline) {
      level = kMidGrey;
      state.baselineRejected = true;
      state.quality |= QEB_IR_QUALITY_BAD_BASELINE;
    }
  }
  state.baseline = reinterpret_cast<const int8_t*>(sensor.baseline);
  state.baselineLevel = static_cast<uint8_t>(level);
  state.baselineLevelFx = level << 20;
  return QEB_RESULT_OK;
}

qebIrCorrelator_t correlatorFor(uint32_t directionMode) {
  switch (directionMode) {
    case QEB_IR_MODE_UP: return IRcorrelateUp;
    case QEB_IR_MODE_UP_DOWN: return IRcorrelateUpDown;
    case QEB_IR_MODE_UP_DOWN_LEFT_RIGHT: return IRcorrelateUpDownLeftRight;
    default: return IRcorrelateDown;
  }
}

void writeMetrics(const qebIrState_t& state, qebIrMetrics_t& metrics) {
  const uint32_t baselineFault = state.baseline == nullptr ? kMetricNoBaseline
                                 : state.baselineRejected  ? kMetricBaselineRejected
                                                           : 0;
  metrics.linesProcessed = metrics.linesProcessedCopy = metrics.linesCorrelated = state.lineCount;
  metrics.linesReceived = state.linesReceived;
  metrics.baselineAverage = metrics.baselineAverageCopy = baselineFault != 0 ? baselineFault : state.baselineLevel;
  metrics.baselineStatus = baselineFault;
  metrics.swipedDown = state.direction == QEB_IR_DOWN;
  metrics.stictionCount = state.stictionCount;
  metrics.stictionTotal = state.stictionTotal;
  metrics.yRegionCount = state.yRegionCount;
  metrics.xRegionCount = state.xRegionCount;
  metrics.slowestSpeed = state.speedAt(state.firstLagStatistic());
  metrics.fastestSpeed = state.speedAt(state.secondLagStatistic());
  metrics.meanSpeed = state.speedAt(state.meanLag);
  metrics.meanShift = static_cast<uint32_t>(state.meanShift16 * 125 / 2);
  metrics.rows = state.rows;
  metrics.columns = state.columns;
  metrics.duplicatedRows = state.duplicatedRows;
  metrics.meanLag = state.meanLag;
  metrics.maxYlag = state.firstLagStatistic();
  metrics.skippedRows = state.skippedRows;
  metrics.quality = state.quality;
  metrics.selectedFrame = state.selectedFrame;
  metrics.centreAverage = state.centreAverage;
  metrics.centreDeviation = state.centreDeviation;
}

}  // namespace

void dliRT::finishMetrics(qebIrState_t& state) {
  if (state.irStats != nullptr) writeMetrics(state, *state.irStats);
  state.irStats = nullptr;
}

qebResult_t qebInitIR(void* persistentMem, uint32_t persistentSize, void* volatileMem, uint32_t volatileSize,
                      uint8_t* reconBuffer, uint32_t reconBufferSize, qebIrBuffers_t* pBuffers,
                      qebIrSensorDescriptor_t* pSensorDescriptor, uint32_t flags, uint32_t directionMode,
                      qebIrEventCallback_t eventCallback, void* callbackContext, qebIrEvent_t* pEvent) {
  qebPersistentArena_t arena;
  void* room = nullptr;
  persistentMemInit(&arena, persistentMem, persistentSize);
  QEB_CHECK(persistentMemAlloc(&arena, kStateRoom, &room, 0));
  qebIrState_t& state = *new (room) qebIrState_t{.arena = arena,
                                                 .volatileSize = volatileSize,
                                                 .reconBufferSize = reconBufferSize,
                                                 .irFlags = flags,
                                                 .directionMode = static_cast<uint8_t>(directionMode),
                                                 .direction = static_cast<uint8_t>(directionMode),
                                                 .sensorDesc = pSensorDescriptor,
                                                 .volatileMem = volatileMem,
                                                 .reconBuffer = reconBuffer,
                                                 .event = pEvent,
                                                 .eventCallback = eventCallback,
                                                 .callbackContext = callbackContext};
  if (!areasSuffice(volatileSize, reconBufferSize, pBuffers, flags)) return QEB_RESULT_GEN_BUFFER_TOO_SMALL;
  if (!isWorkable(*pSensorDescriptor) || pEvent->size != QEB_IR_EVENT_SIZE) return QEB_RESULT_GEN_BAD_PARAM;

  if (state.has(QEB_IR_FRAME_MODE)) {
    QEB_CHECK(presetFrame(state, *pEvent));
  } else {
    std::fill_n(reconBuffer, reconBufferSize, kWhite);
  }
  *pEvent = {};

  QEB_CHECK(setGeometry(state));
  setCulling(state);
  if (pBuffers != nullptr) QEB_CHECK(adoptBuffers(state, *pBuffers));
  QEB_CHECK(layOutMemory(state));
  QEB_CHECK(prepareBaseline(state, *pSensorDescriptor));
  state.qualNumRowsTooShort = kNumRowsTooShort.read();
  state.qualYlagTooFast = kYlagTooFast.read();
  state.qualMicrosecsTooFast = kMicrosecsTooFast.read();

  qebResetIR(&state);
  state.initialized = true;
  state.send(QEB_IR_EVENT_INITIALIZED);
  return QEB_RESULT_OK;
}

qebResult_t qebResetIR(void* handle) {
  qebIrState_t& state = stateOf(handle);
  volatileMemInit(state.volatileMem, state.volatileSize);
  if (!state.has(QEB_IR_FRAME_MODE)) {
    state.rows = state.columns = 0;
    state.lineCount = 0;
  }
  qebResetCircBuffer(&state.history);
  qebResetCircBuffer(&state.rawLines);
  qebResetCompoundCircBuffer(&state.lines);
  state.linesReceived = 0;
  state.correlator = correlatorFor(state.directionMode);
  if (state.cullScratch != nullptr) {
    const qebIrSensorDescriptor_t& sensor = *state.sensorDesc;
    const qebCullGeometry_t geometry{sensor.size, sensor.headerLength, sensor.imageColumns, sensor.motionColumns};
    qebCullScanLineInit(&state.cull, &geometry, state.workingArea, state.cullScratch);
  }
  for (Track& track : state.tracks) {
    track.lag = static_cast<int8_t>(state.nominalYlag);
    track.shift = 0;
  }
  return QEB_RESULT_OK;
}

qebResult_t qebStopIR(void* handle) {
  qebIrState_t& state = stateOf(handle);
  if (!state.initialized) return QEB_RESULT_OK;
  state.send(QEB_IR_EVENT_STOPPED);
  finishMetrics(state);
  return QEB_RESULT_OK;
}

qebResult_t qebSetIR(void* handle, uint32_t id, const uint32_t* pValue) {
  qebIrState_t& state = stateOf(handle);
  switch (id) {
    case QEB_IR_SET_NOTHING: break;
    case QEB_IR_SET_QUALITY: state.quality = pValue != nullptr ? *pValue : 0; break;
    case QEB_IR_SET_FLAGS:
      if (pValue != nullptr) state.irFlags = *pValue;
      break;
    default: return QEB_RESULT_GEN_INVALID;
  }
  return QEB_RESULT_OK;
}

qebResult_t qebIRSetFingerBounds(void* handle, const qebIrFingerBounds_t* pBounds) {
  stateOf(handle).fingerBounds = *pBounds;
  return QEB_RESULT_OK;
}
