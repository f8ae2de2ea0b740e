// Making a baseline of captured lines.
#include <algorithm>

#include "dliUtil/dliCdm.h"
#include "dliUtil/dliLine.h"
#include "dliUtil/dliStats.h"
#include "scs/calibration/scsCalCommon.h"
#include "scs/config/scsPrintConfig.h"

using namespace scs;

namespace {

constexpr uint32_t kSwipeBaselineLines = 16;
constexpr uint32_t kSettlingFrames = 2;

std::optional<DetectLineRows> detectLineRowsOf(uint32_t flexId) {
  if (isOneOf(flexId, {272, 279, 294})) return DetectLineRows{17, 28, 37};
  if (isOneOf(flexId, {304, 1304, 3041, 3042})) return DetectLineRows{19};
  if (isOneOf(flexId, {278, 289, 291, 380, 2291, 2293, 2294, 2891, 2893, 3278})) return DetectLineRows{28};
  if (isOneOf(flexId, {179, 225, 2225, 5179})) return DetectLineRows{37};
  if (isOneOf(flexId, {181, 2181, 4181})) return DetectLineRows{42};
  if (flexId == 234) return DetectLineRows{44};
  if (flexId == 228) return DetectLineRows{46};
  if (flexId == 237) return DetectLineRows{56};
  if (isOneOf(flexId, {6181, 8181})) return DetectLineRows{86};
  return std::nullopt;
}

qebResult_t cutDetectLine(scsBaselineData_t& slot, const dliFlexInfo_t& flex) {
  const std::optional<DetectLineRows> rows = detectLineRowsOf(flex.flexId);
  if (!rows || rows->right >= slot.height) return QEB_RESULT_OK;
  pal::Buffer<> line;
  QEB_CHECK(line.assign({slot.pData + rows->left * slot.width, slot.width}));
  for (uint32_t column = 0; column < flex.columns; ++column) {
    const uint32_t offset = DLI_LINE_HEADER_LENGTH + column;
    line[offset] = slot.pData[rows->rowAt(column, flex.columns) * slot.width + offset];
  }
  slot.pLine = line.release();
  return QEB_RESULT_OK;
}

void decodeRows(const pal::Log& log, scsBaselineData_t& slot, const dliFlexInfo_t& flex, DataEncoder encoder) {
  const uint32_t offset = std::min<uint32_t>(encoder.offset, slot.width);
  const uint32_t samples = std::min<uint32_t>(encoder.samples, slot.width - offset);
  for (uint32_t row = 0; row < slot.height; ++row) {
    uint8_t* encoded = slot.pData + row * slot.width + offset;
    if (encoder.encoding == DataEncoder::kCdm4) {
      decode_cdm4(encoded, samples);
    } else if (encoder.encoding == DataEncoder::kCdm16 && flex.fwDecodedBaseline == 0) {
      log.warn("cdm16 decode\n");
      decode_cdm16_baseline(encoded, samples);
    }
  }
}

qebResult_t findLinesPerFrame(pal::Log& log, pal::Bytes params, const dliFlexInfo_t& flex, uint32_t rxRepeat,
                              uint32_t& lines) {
  const qebFwParam_t* param = nullptr;
  QEB_CHECK(scsSensorFindPrintParam(params.data(), params.size(), QEBFW_PARAM_2D, &param));
  lines = flex.rows;
  if (param == nullptr) return QEB_RESULT_OK;

  const uint32_t rows = pal::ByteReader{param->data()}.u32();
  if (param->length != sizeof(rows) || rows == 0 || rows > UINT16_MAX) {
    return log.warn(QEB_RESULT_GEN_INVALID, "Invalid 2D Parameter block\n");
  }
  lines = rows * rxRepeat + leadingLinesOf(flex);
  return QEB_RESULT_OK;
}

qebResult_t shapeFrame(pal::Log& log, const scsPowerUpBaselineContext_t& context, const scsPrintConfig_t* config,
                       uint32_t lineLength, const uint8_t* lines) {
  const dliFlexInfo_t& flex = *context.pFlexInfo;
  scsBaselineData_t& slot = *context.pBaselineData;
  uint8_t* records = nullptr;
  uint32_t length = 0;
  QEB_CHECK(scsSensorGetPrintParamBlobFromPrintConfig(context.hSensor, config, &records, &length));
  DataEncoder encoder;
  QEB_CHECK(findDataEncoder({records, length}, encoder));
  uint32_t linesPerFrame = 0;
  QEB_CHECK(
      findLinesPerFrame(log, {records, length}, flex, rxRepeatOf(*context.hSensor->pSensorDevice), linesPerFrame));

  scsProcessPelloryBaselineData2D(&flex, lines, linesPerFrame, lineLength, context.numLinesToAcquire / linesPerFrame,
                                  &slot);
  if (context.bRawBaseline != 0) return QEB_RESULT_OK;

  // The firmware looks for a finger in encoded samples, so the line is cut first.
  if (cutDetectLine(slot, flex) != QEB_RESULT_OK) return log.outOfMemory();
  decodeRows(log, slot, flex, encoder);
  return QEB_RESULT_OK;
}

}  // namespace

qebResult_t scsPelloryGetBaselineData(scsPowerUpBaselineContext_t* pCtx, const uint8_t* pData, uint32_t /*length*/) {
  pal::Trace trace{kSystemGeneral};
  if (pCtx == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid power up baseline context pointer.\n");
  scsPrintConfig_t* config = nullptr;
  uint32_t lineLength = 0;
  QEB_TRY_OR(trace, warn, scsSensorGetDefaultPrintConfiguration(pCtx->hSensor, &config),
             "scsSensorGetDefaultPrintConfiguration failed with status: %s\n");
  QEB_TRY_OR(trace, warn,
             scsSensorGetUint32DataFromPrintConfig(pCtx->hSensor, config, SCS_PRINT_CFG_LINE_LENGTH, &lineLength),
             "scsSensorGetUint32DataFromPrintConfig failed with status: %s\n");

  const dliFlexInfo_t& flex = *pCtx->pFlexInfo;
  const bool swipe = flex.rows <= 1;
  scsBaselineData_t& slot = *pCtx->pBaselineData;
  freeBuffers(slot);
  slot.width = swipe ? lineLength : DLI_LINE_HEADER_LENGTH + flex.columns;
  slot.height = swipe ? kSwipeBaselineLines : flex.rows;
  slot.pData = static_cast<uint8_t*>(pal::allocate(uint64_t{slot.width} * slot.height));
  if (slot.pData == nullptr) return trace.outOfMemory();

  const qebResult_t result = swipe ? scsProcessPelloryBaselineData(pData, pCtx->numLinesToAcquire, &slot)
                                   : shapeFrame(trace, *pCtx, config, lineLength, pData);
  if (result != QEB_RESULT_OK) freeBuffers(slot);
  return trace.leave(result);
}

qebResult_t scsProcessPelloryBaselineData(const uint8_t* pData, uint32_t numLinesToAcquire,
                                          scsBaselineData_t* pBaseline) {
  const pal::Bytes lines{pData, numLinesToAcquire * pBaseline->width};
  const pal::MutableBytes kept{pBaseline->pData, pBaseline->height * pBaseline->width};
  pal::copyBytes(kept, lines.last(std::min(lines.size(), kept.size())));
  return QEB_RESULT_OK;
}

qebResult_t scsProcessPelloryBaselineData2D(const dliFlexInfo_t* pFlexInfo, const uint8_t* pData,
                                            uint32_t linesPerFrame, uint32_t lineLength, uint32_t frames,
                                            scsBaselineData_t* pBaseline) {
  const uint32_t leading = leadingLinesOf(*pFlexInfo);
  if (pFlexInfo->rows == 0 || linesPerFrame <= leading) return QEB_RESULT_OK;
  const uint32_t repeat = std::max((linesPerFrame - leading) / pFlexInfo->rows, 1U);
  const uint32_t frameBytes = lineLength * linesPerFrame;

  // A row's samples are its repeats within the second frame, or else its lines in all settled frames.
  const uint32_t firstFrame = repeat > 1 ? 1 : kSettlingFrames;
  if (frames <= firstFrame) return QEB_RESULT_OK;
  const uint32_t samples = repeat > 1 ? repeat : frames - firstFrame;
  const uint32_t sampleStride = repeat > 1 ? lineLength : frameBytes;
  const uint8_t* firstRow = pData + firstFrame * frameBytes + leading * lineLength;

  // What the sensor does not deliver stays zero.
  const uint32_t rows = std::min(pBaseline->height, (linesPerFrame - leading) / repeat);
  const uint32_t width = std::min(pBaseline->width, lineLength);
  for (uint32_t row = 0; row < rows; ++row) {
    const uint8_t* line = firstRow + row * repeat * lineLength;
    uint8_t* averages = pBaseline->pData + row * pBaseline->width;
    for (uint32_t i = 0; i < width; ++i)
      averages[i] = static_cast<uint8_t>(getColumnAverage(line + i, sampleStride, samples));
  }
  return QEB_RESULT_OK;
}
