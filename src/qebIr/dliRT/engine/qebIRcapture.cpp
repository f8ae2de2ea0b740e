// qebDoIR: what becomes of each scanline as it arrives, and the final pass.

#include "qebIr/dliRT/engine/qebIRpostProcess.h"
#include "qebIr/dliRT/engine/qebIRreconstruct.h"
#include "qebIr/dliRT/engine/qebIRscanline.h"

using namespace dliRT;

namespace {

constexpr uint8_t kMarkerLineKind = 4;
constexpr int kLongestGap = 253;
constexpr uint32_t kSpeedReportScans = 150;

// With bit reduction, marker lines enclose the stretch in which the sensor sent fewer lines.
void noteMarker(qebIrState_t& state) {
  if (state.bitReduction[0] == 0 || state.header.hdrBits20 != kMarkerLineKind) return;
  const uint16_t counter = state.header.sensorTime;
  if (state.firstMarker != 0) {
    state.lastMarker = counter;
  } else if (counter <= state.linesReceived) {
    state.firstMarker = counter;
  }
}

void noteGap(qebIrState_t& state, uint8_t* line) {
  const int gap = state.header.sensorTime - state.previousCounter;
  line[kGapByte] = state.previousCounter != 0 && gap > 1 && gap <= kLongestGap ? static_cast<uint8_t>(gap) : 0;
  state.previousCounter = state.header.sensorTime;
}

uint32_t cullCodeOf(qebIrState_t& state, const uint8_t* line) {
  if (state.cullOptions == 0 || state.has(QEB_IR_NO_CULLING)) return QEB_CULL_CODE_KEEP;
  std::copy_n(line, state.lineLength, state.prefilterLine);
  qebCullPrefilterScanline(&state.cull, line, state.prefilterLine);
  return qebCullScanLine(&state.cull, state.prefilterLine, line, state.header.hdrBit4, state.cullMinChanged,
                         state.cullDiffThreshold, state.cullOptions);
}

void advanceClock(qebIrState_t& state, bool culled) {
  const uint32_t before = state.sensorTime;
  keep32BitSensorTime(&state.previousRawTime, &state.lastRawTime, &state.sensorTime, &state.header);
  if (state.lineCount < 2) state.firstRawCounter = state.header.sensorTime;
  if (state.linesReceived < 2) state.firstSensorTime = state.sensorTime;
  if (before == 0 || state.sensorTime == 0) return;
  if (culled) ++state.speed.droppedScans;
  if (state.sensorTime - before > 1) state.speed.droppedScans += state.sensorTime - before - 1;
}

// Such a line shows the same skin as the last one kept.
bool isRepeat(uint32_t cullCode) {
  return cullCode >= QEB_CULL_CODE_BY_SENSOR && cullCode <= QEB_CULL_CODE_SIMILAR &&
         cullCode != QEB_CULL_CODE_SAME_TEXTURE;
}

void averageIntoNewest(const qebIrState_t& state, const uint8_t* line) {
  uint8_t* stored = state.storedLine(0);
  if (stored == nullptr) return;
  const uint32_t first = state.sensorDesc->headerLength;
  const uint32_t width = state.reconStore.copySize;
  if (!state.has(QEB_IR_STORE_4BIT)) {
    for (uint32_t i = first; i < width; ++i) stored[i] = static_cast<uint8_t>((stored[i] + line[i]) >> 1);
    return;
  }
  const auto mean = [](int nibble, int sample) {
    return std::min((nibble + (sample >> 4) + (sample >> 4 & 1)) >> 1, 15);
  };
  const uint32_t end = std::min<uint32_t>(state.lineLength / 2 - 1, width);
  const uint8_t* pair = line + first;
  for (uint32_t i = first; i < end; ++i, pair += 2) {
    stored[i] = static_cast<uint8_t>(mean(stored[i] >> 4, pair[0]) << 4 | mean(stored[i] & 0x0F, pair[1]));
  }
}

qebResult_t takeScanline(qebIrState_t& state, uint8_t* line) {
  if (line[0] != kLineStart || line[1] != kScanlineTag) {
    return pal::Log{kSystemImager}.warn(QEB_RESULT_OK, "Invalid scanline header start code. Discarding scanline.\n");
  }
  if (state.sensorDesc->rowsPerFrame != 1) return QEB_RESULT_GEN_BAD_PARAM;  // only a swipe has stores

  qebParseSensorHeader(line, &state.header);
  noteMarker(state);
  if (state.cemInfo == nullptr) noteGap(state, line);
  if (state.has(QEB_IR_HIGH_NIBBLES)) {
    std::for_each(line + state.sensorDesc->headerLength, line + state.lineLength,
                  [](uint8_t& value) { value &= 0xF0; });
  }

  const uint32_t cullCode = cullCodeOf(state, line);
  advanceClock(state, cullCode != QEB_CULL_CODE_KEEP);
  reportSwipeSpeedEstimate(&state, line, kSpeedReportScans);
  if (cullCode != QEB_CULL_CODE_KEEP) {
    if (state.has(QEB_IR_AVERAGE_CULLED) && isRepeat(cullCode)) averageIntoNewest(state, line);
    return QEB_IR_RESULT_CULLED;
  }

  ++state.lineCount;
  const qebResult_t result = IRprocessScanline(&state, line, state.irFlags);
  if (result != QEB_RESULT_OK) {
    state.event->value = static_cast<uint16_t>(result);
    state.send(QEB_IR_EVENT_LINE_FAILED);
  }
  return result;
}

void correlateStoredLines(qebIrState_t& state) {
  const uint32_t processed = state.lineCount;
  if (state.has(QEB_IR_DEFERRED)) IRprocessAllScanlines(&state);
  if (state.irStats != nullptr) state.irStats->linesCorrelated = state.lineCount;
  state.lineCount = processed;
}

void keepRawImage(const qebIrState_t& state) {
  if (!state.has(QEB_IR_KEEP_RAW_IMAGE) || state.openInfo == nullptr || state.openInfo->rawImage == nullptr) return;
  const uint32_t size = std::min(uint32_t{state.rows} * state.columns, state.openInfo->rawImageSize);
  std::copy_n(state.reconBuffer, size, state.openInfo->rawImage);
}

void buildImage(qebIrState_t& state) {
  const bool frameMode = state.has(QEB_IR_FRAME_MODE);
  if (frameMode) {
    // An earlier frame may have left them transposed.
    state.rows = state.frameRows;
    state.columns = state.frameColumns;
  } else {
    correlateStoredLines(state);
  }
  volatileMemInit(state.workingArea, state.workingSize);
  const Scratch<uint8_t> rowInfo{state, kMaxImageRows};
  // A reconstruction that fails leaves no rows, which the quality word then tells.
  if (!frameMode) IRreconstructImage(&state, rowInfo.data());
  keepRawImage(state);
  IRpostProcessImage(&state, rowInfo.data());
}

qebResult_t finalPass(qebIrState_t& state) {
  state.send(QEB_IR_EVENT_FINAL_PASS);
  buildImage(state);
  const qebResult_t result = IRqualityDetermination(&state);

  qebIrEvent_t& event = *state.event;
  event.rows = state.rows;
  event.columns = state.columns;
  event.score = state.score;
  event.widthPercent = static_cast<uint8_t>(state.widthPercent);
  event.value = static_cast<uint16_t>(state.isSwipeSensor() ? state.speedAt(state.meanLag) : state.firstLagStatistic());
  event.coverage = static_cast<uint8_t>(100 - state.firstLagStatistic());
  state.send(QEB_IR_EVENT_IMAGE_READY);
  return result;
}

}  // namespace

qebResult_t qebDoIR(void* handle, uint8_t* pScanline, const qebIrSensorLagRecord_t* pSensorLagRecord) {
  qebIrState_t& state = stateOf(handle);
  if (pScanline != nullptr) state.cemInfo = pSensorLagRecord;
  if (state.linesReceived == 0) state.send(QEB_IR_EVENT_FIRST_LINE);
  ++state.linesReceived;
  if (state.cemInfo != nullptr) state.cullOptions = 0;
  return pScanline != nullptr ? takeScanline(state, pScanline) : finalPass(state);
}
