// Opening the imager. All is decided here; the data path only reads it.

#include "pal/os/palSettings.h"
#include "qebIr/dliRT/irDliCtx.h"
#include "scs/config/scsConfigReply.h"

using namespace dliRT;

namespace {

constexpr uint32_t kUsualVolatileSize = 32;
constexpr uint32_t kMinPersistentSize = 0x6800;
constexpr uint32_t kMinRestTimeMs = 200;
constexpr uint32_t kForcedResolution = 333;
constexpr uint32_t kMostSwipeRows = 420;
constexpr uint32_t kReplaceEngineFlags = 0x80000000;
constexpr uint32_t kCaptureWithoutStretch = 0x20;

constexpr pal::Setting kPersistentMemSize{pal::kKeyIr, "persistentMemSize", 0x30000};
constexpr pal::Setting kVolatileMemSize{pal::kKeyIr, "volatileMemSize", kUsualVolatileSize};
constexpr pal::Setting kRestDetTime{pal::kKeyIr, "restDetTime", 500};
constexpr pal::Setting<bool> kXDir{pal::kKeyIr, "xDir", false};
constexpr pal::Setting<bool> kYDir{pal::kKeyIr, "yDir", false};
constexpr pal::Setting kCfgInfo{pal::kKeyIr, "cfgInfo", 0x118B3D5B};
constexpr pal::Setting<bool> kReplayRawBmp{pal::kKeyIr, "replayRawBmp", false};

// Frame sensors whose rows are stretched, with the strict test of coverage or without.
constexpr uint16_t kStrictVariants[] = {179, 181, 193, 202, 218,  219,  221,  225,  226,  228,
                                        234, 237, 365, 367, 2181, 2225, 4181, 5179, 6181, 8181};
constexpr uint16_t kStretchedVariants[] = {272,  278,  279,  289,  291,  294,  2278,
                                           2279, 2291, 2293, 2294, 2891, 2893, 3278};
constexpr uint16_t kTransposedVariants[] = {221, 226};
constexpr uint16_t kVariantsWithLeadingLines[] = {2278, 3278};
constexpr uint32_t kLeadingLines = 2;

bool hasTableWidth(const dliFlexInfo_t& flex) {
  return flex.lineFormat == DLI_LINE_FORMAT_TABLE_WIDTH || flex.lineFormat == DLI_LINE_FORMAT_PELLORY;
}

uint32_t lineLengthOf(const dliFlexInfo_t& flex) {
  return DLI_LINE_HEADER_LENGTH + flex.columns + flex.secondaryPixels;
}

// ---- Memory

void clearForReuse(qebImage_t& image) {
  image.rows = image.dataSize = image.quality = 0;
  std::ranges::fill(qebObjects::pixelArea(image), 0);
  auto* metrics = static_cast<qebIrMetrics_t*>(image.pIrMetrics);
  if (metrics == nullptr || metrics->keepOnReuse != 0) return;
  const qebIrMetrics_t old = std::exchange(*metrics, {});
  metrics->client224 = old.client224;
  std::ranges::copy(old.client232, metrics->client232);
}

qebResult_t prepareImage(irDliCtx_t& h, qebImage_t* offered) {
  const dliFlexInfo_t& flex = *h.pFlexInfo;
  const uint32_t frameSize = uint32_t{flex.rows} * flex.columns;
  if (offered != nullptr && offered->allocSize >= (h.isFrameSensor() ? frameSize : 1)) {
    clearForReuse(*offered);
    h.pImage = offered;
    h.imageBorrowed = 1;
  } else {
    const uint32_t size = h.isFrameSensor() ? frameSize : reconstructImageSizeSetting();
    QEB_CHECK(qebObjects::createImage(&h.pImage, nullptr, size, 0, 0, 0, 0, 0));
  }
  std::copy_n("QIMG", sizeof h.pImage->magic, h.pImage->magic);
  h.pImage->xResolution = kXDir.read() ? kForcedResolution : flex.resolutionX;
  h.pImage->yResolution = kYDir.read() ? kForcedResolution : flex.resolutionX;
  return QEB_RESULT_OK;
}

qebResult_t allocateMemory(irDliCtx_t& h, qebImage_t* offered) {
  pal::Log log{kSystemImager};
  if (h.pFlexInfo->rows == 0 || h.lineBufferSize < lineLengthOf(*h.pFlexInfo)) return QEB_RESULT_GEN_NULL_POINTER;
  uint32_t persistentSize = QEB_IR_FRAME_PERSISTENT_SIZE;
  uint32_t volatileSize = kUsualVolatileSize;
  if (!h.isFrameSensor()) {
    persistentSize = std::max(kPersistentMemSize.read(), kMinPersistentSize);
    volatileSize = std::max(kVolatileMemSize.read(), QEB_IR_MIN_VOLATILE_SIZE);
    h.restDetTime = std::max(kRestDetTime.read(), kMinRestTimeMs);
  }

  if (prepareImage(h, offered) != QEB_RESULT_OK) return log.outOfMemory();
  if (h.pPersistent.allocate(persistentSize) != QEB_RESULT_OK) {
    return log.warn(QEB_RESULT_SYS_OUT_OF_MEMORY, "Unable to allocate %d bytes for pPersistentMem\n", persistentSize);
  }
  if (h.pVolatile.allocate(volatileSize) != QEB_RESULT_OK) {
    return log.warn(QEB_RESULT_SYS_OUT_OF_MEMORY, "Unable to allocate %d bytes for pVolatileMem\n", volatileSize);
  }
  h.engineEvent.size = QEB_IR_EVENT_SIZE;
  h.buffers = {.size = QEB_IR_BUFFERS_SIZE, .metrics = static_cast<qebIrMetrics_t*>(h.pImage->pIrMetrics)};
  h.pTimeSlotState = pal::make<dliTimeslotTable_t>();
  return h.pTimeSlotState && h.pLine.allocate(h.lineBufferSize) == QEB_RESULT_OK ? QEB_RESULT_OK : log.outOfMemory();
}

// ---- The get-print parameters

qebResult_t takeCemControl(irDliCtx_t& h, pal::ByteReader data) {
  h.cemMode = data.u32() >> 9 & 3;
  if (h.cemMode == IR_DLI_CEM_UNSUPPORTED) {
    return pal::Log{kSystemImager}.warn(QEB_RESULT_GEN_INVALID, "Unsupported CEM OPMODE (%d)\n", h.cemMode);
  }
  if (h.cemMode == IR_DLI_CEM_INSTEAD_OF_STRIP) h.pTimeSlotState->sampleCount = h.pFlexInfo->columns;
  return QEB_RESULT_OK;
}

qebResult_t takeFrameLines(irDliCtx_t& h, pal::ByteReader data) {
  h.twoD = data.u32();
  return QEB_RESULT_OK;
}

qebResult_t takeInterleave(irDliCtx_t& h, pal::ByteReader data) {
  h.twoD *= data.u32() + 1;
  return QEB_RESULT_OK;
}

qebResult_t takeDataEncoder(irDliCtx_t& h, pal::ByteReader data) {
  h.dataEncoder = {.encoding = data.u8(), .offset = data.u8(), .samples = data.u16()};
  return QEB_RESULT_OK;
}

qebResult_t takeImageRecon(irDliCtx_t& h, pal::ByteReader data) {
  constexpr uint8_t kSensorAveragesRows = 0x4;
  data.skip(2);
  h.noRowRepeat = data.u16() != 0 && (data.u8() & kSensorAveragesRows) != 0;
  return QEB_RESULT_OK;
}

struct PrintParam {
  qebFwParamId_t id;
  uint16_t minLength;
  uint16_t maxLength;
  qebResult_t (*take)(irDliCtx_t& h, pal::ByteReader data);
  const char* complaint;
};

constexpr PrintParam kPrintParams[] = {
    {QEBFW_PARAM_CEM_CONTROL, 28, 28, takeCemControl, "Invalid CEM Control Parameter block\n"},
    {QEBFW_PARAM_2D, 4, 4, takeFrameLines, "Invalid 2D Parameter block\n"},
    {QEBFW_PARAM_LINEUPD_INTERLEAVE, 4, 4, takeInterleave, "Invalid LINEUPD_INTERLEAVE Parameter block\n"},
    {QEBFW_PARAM_DATA_ENCODER, 8, 8, takeDataEncoder, "Invalid data encoder Parameter block\n"},
    {QEBFW_PARAM_IMAGE_RECON, 5, UINT16_MAX, takeImageRecon, "Invalid image recon Parameter block\n"},
};

qebResult_t readPrintParams(irDliCtx_t& h) {
  constexpr uint32_t kCommandHeadSize = 4;
  const scsGetPrintRecord_t& command = h.printRecord;
  if (command.pGpCmdData == nullptr || command.gpCmdDataLen <= kCommandHeadSize) return QEB_RESULT_OK;
  const qebFwParam_t* param = nullptr;
  for (const PrintParam& wanted : kPrintParams) {
    // The interleave only qualifies the parameter before it.
    if (wanted.id == QEBFW_PARAM_LINEUPD_INTERLEAVE && param == nullptr) continue;
    QEB_CHECK(scsSensorFindPrintParam(command.pGpCmdData + kCommandHeadSize, command.gpCmdDataLen - kCommandHeadSize,
                                      wanted.id, &param));
    if (param == nullptr) continue;
    if (param->length < wanted.minLength || param->length > wanted.maxLength) {
      return pal::Log{kSystemImager}.warn(QEB_RESULT_GEN_INVALID, wanted.complaint);
    }
    QEB_CHECK(wanted.take(h, pal::ByteReader{param->data()}));
  }
  return QEB_RESULT_OK;
}

// ---- The engine

qebResult_t describeSensor(irDliCtx_t& h) {
  const dliFlexInfo_t& flex = *h.pFlexInfo;
  const uint16_t* columnMap = h.pTimeSlotState->sampleIndex;
  const uint32_t lineLength = lineLengthOf(flex);
  if (h.baselineBuffer.allocate(uint64_t{lineLength} * flex.rows) != QEB_RESULT_OK) {
    return pal::Log{kSystemImager}.outOfMemory(QEB_RESULT_GEN_NULL_POINTER);
  }
  h.descriptor = {.size = QEB_IR_DESCRIPTOR_SIZE,
                  .headerLength = h.headerLength,
                  .imageColumns = flex.columns,
                  .motionColumns = flex.secondaryPixels,
                  .segmentColumn = flex.swipeParam,
                  .lineLength = lineLength,
                  .stripDistance = flex.lineSpacing,
                  .linePeriod = h.printRecord.printCfgItem7,
                  .invertedStrip = columnMap[1] < columnMap[0],
                  .linePitch = flex.pitchY,
                  .pixelPitch = flex.pitchX,
                  .motionPolarity = flex.secondarySel != flex.primarySel,
                  .reserved = h.flexId == kFlexIdUnvalidated ? 1U : flex.primarySel,
                  .lineFormatFlag = !h.isFrameSensor() && hasTableWidth(flex),
                  .baseline = h.baselineBuffer.data(),
                  .baselineStride = lineLength,
                  .rowsPerFrame = flex.rows,
                  .transposeImage = h.isOneOf(kTransposedVariants),
                  .hasExtension = flex.imagerModeFlag != 0};
  h.buffers.segmentTable = static_cast<const uint8_t*>(flex.pAux5);
  h.buffers.interpolateRanges = flex.pInterpolRanges;
  if (!h.isFrameSensor() && flex.pAux5 != nullptr) h.buffers.pixelOrder = columnMap;
  return QEB_RESULT_OK;
}

qebResult_t prepareFrames(irDliCtx_t& h, uint32_t openFlags) {
  pal::Log log{kSystemImager};
  const dliFlexInfo_t& flex = *h.pFlexInfo;
  const uint32_t size = uint32_t{flex.rows} * flex.columns;
  QEB_TRY_OR(log, error,
             qebObjects::createImage(h.pFrameImage.out(), nullptr, size, 0, 0, 0, flex.resolutionX, flex.resolutionY),
             "Failed to create image frame buffer\n");
  h.pFrameImage->rows = h.engineEvent.rows = flex.rows;
  h.pFrameImage->columns = h.engineEvent.columns = flex.columns;
  h.pFrameImage->dataSize = size;

  if (h.pRowMap.allocate(flex.rows) != QEB_RESULT_OK) return log.outOfMemory();
  for (uint16_t row = 0; row < flex.rows; ++row) h.pRowMap[row] = row;
  if (!h.noRowRepeat && h.twoD / flex.rows > 1) {
    h.repeatCount = h.twoD / flex.rows;
    if (h.pRowAccumulator.allocate(flex.columns) != QEB_RESULT_OK) return log.outOfMemory();
  }
  h.rowOffset = h.isOneOf(kVariantsWithLeadingLines) ? kLeadingLines : 0;
  h.frameState = IR_DLI_FRAME_AWAITING_ROW;
  h.directImage = (openFlags & QEB_IR_OPEN_DIRECT_IMAGE) != 0;
  h.engineFlags |= QEB_IR_FRAME_MODE;
  return QEB_RESULT_OK;
}

uint32_t GetSwipeDirection(const irDliCtx_t& h) {
  if (h.isFrameSensor()) return h.descriptor.invertedStrip != 0 ? QEB_IR_MODE_DOWN : QEB_IR_MODE_UP;
  const uint32_t usual = h.hSensor != nullptr ? QEB_IR_MODE_UP_DOWN_LEFT_RIGHT : QEB_IR_MODE_UP_DOWN;
  return pal::Setting{pal::kKeyCapture, "swipeDirection", usual}.read();
}

uint32_t flagsForVariant(const irDliCtx_t& h, uint32_t flags) {
  constexpr uint32_t kStretchFlags = QEB_IR_STRETCH_ROWS | QEB_IR_STRICT_COVERAGE;
  constexpr uint32_t kImageBaselineFlags = QEB_IR_BASELINE_IMAGE | QEB_IR_ANALOG_BASELINE;
  if (h.isFrameSensor()) {
    flags &= ~(kStretchFlags | kImageBaselineFlags | QEB_IR_HIGH_NIBBLES | QEB_IR_STORE_4BIT);
    if (h.isOneOf(kStrictVariants)) flags |= kStretchFlags;
    if (h.isOneOf(kStretchedVariants)) flags |= QEB_IR_STRETCH_ROWS;
  } else if (hasTableWidth(*h.pFlexInfo)) {
    // These sensors subtract the baseline themselves.
    flags = (flags & ~(kImageBaselineFlags | QEB_IR_BASELINE_LINES)) | QEB_IR_HIGH_NIBBLES;
  }
  return (h.captureFlags & kCaptureWithoutStretch) != 0 ? flags & ~kStretchFlags : flags;
}

bool provideRawImage(irDliCtx_t& h, uint32_t capacity) {
  if (h.isFrameSensor() || h.rawImage.allocate(capacity) != QEB_RESULT_OK) return false;
  h.buffers.rawImage = h.rawImage.data();
  h.buffers.rawImageSize = capacity;
  return true;
}

qebResult_t startEngine(irDliCtx_t& h, uint32_t capacity, uint32_t flags) {
  if ((flags & QEB_IR_KEEP_RAW_IMAGE) != 0 && !provideRawImage(h, capacity)) flags &= ~QEB_IR_KEEP_RAW_IMAGE;
  flags = flagsForVariant(h, flags);
  int32_t status = 0;
  h.notify(QEB_IR_CLIENT_ENGINE_FLAGS, &flags, &status);
  h.engineFlags |= status < 0 ? static_cast<uint32_t>(status) : flags;

  const bool inFrame = (h.engineFlags & QEB_IR_EVERY_FRAME) != 0 && h.isFrameSensor();
  const pal::MutableBytes area = qebObjects::pixelArea(inFrame ? *h.pFrameImage : *h.pImage);
  return qebInitIR(h.pPersistent.data(), h.pPersistent.size(), h.pVolatile.data(), h.pVolatile.size(), area.data(),
                   std::min(capacity, static_cast<uint32_t>(area.size())), &h.buffers, &h.descriptor, h.engineFlags,
                   h.directionMode, IREventCallback, &h, &h.engineEvent);
}

void adopt(irDliCtx_t& h, const qebIrOpenInfo_t& info) {
  h.flexId = info.flexId;
  h.printMode = info.printMode;
  h.captureFlags = info.captureFlags;
  h.hSensor = info.hSensor;
  h.pReplay = info.pReplay;
  h.clientCallback = info.eventCallback;
  h.clientEvent.context = info.callbackContext;
  std::ranges::copy(info.bitReduction, h.bitReduction);
  h.dumpLines = info.hSensor == nullptr && info.pDiagFolder != nullptr && kReplayRawBmp.read();
  h.headerLength = DLI_LINE_HEADER_LENGTH;
  h.pFlexInfo = dliFindFlexInfo(info.flexId);
}

}  // namespace

qebResult_t GetCfgInfo(irDliCtx_t* h) {
  pal::Trace trace{kSystemImager};
  if (h == nullptr || !h->pTimeSlotState) return trace.leave(QEB_RESULT_GEN_NULL_POINTER);
  if (h->pFlexInfo == nullptr) h->pFlexInfo = dliFindFlexInfo(h->flexId);
  if (h->pFlexInfo == nullptr) return trace.leave(QEB_RESULT_GEN_BAD_PARAM);

  qebBlobData_s table{};
  if (h->hSensor != nullptr) {
    QEB_TRY(trace, scsSensorGetPrintCmd(h->hSensor, &h->printRecord));
    QEB_TRY(trace, scsSensorGetTimeSlotTable(h->hSensor, &table.pData, &table.length));
  } else if (h->pReplay != nullptr) {
    h->printRecord = h->pReplay->getPrint;
    table = replayedTable(*h->pReplay, *h->pFlexInfo);
  }
  if (table.pData == nullptr) return trace.error(QEB_RESULT_GEN_NULL_POINTER, "Time slot table not found.\n");
  QEB_TRY(trace, ProcessTimeslotTable(table.pData, table.length, h->printRecord.bitDepth, h->pFlexInfo,
                                      h->pTimeSlotState.get()));
  return trace.leave(readPrintParams(*h));
}

qebResult_t SetIRInfo(irDliCtx_t* h, const qebIrOpenInfo_t* pOpenInfo, uint32_t* pCapacity, uint32_t* pEngineFlags) {
  pal::Trace trace{kSystemImager};
  if (h == nullptr || pOpenInfo == nullptr) return trace.leave(QEB_RESULT_GEN_NULL_POINTER);
  const uint32_t longestImage = std::max(h->descriptor.imageColumns * kMostSwipeRows, QEB_IR_MIN_PACKED_RECON_SIZE);
  *pCapacity = std::min(h->pImage->allocSize, longestImage);
  *pEngineFlags = pOpenInfo->engineFlags;
  if ((*pEngineFlags & kReplaceEngineFlags) == 0) *pEngineFlags |= kCfgInfo.read();
  h->buffers.initialValue = pOpenInfo->pDiagFolder;
  h->state = IR_DLI_COLLECTING;
  h->directionMode = GetSwipeDirection(*h);
  return trace.leave(installBaseline(*h));
}

qebResult_t irDliOpen(void** phIr, qebIrOpenInfo_t* pOpenInfo) {
  pal::Trace trace{kSystemImager};
  if (phIr != nullptr) *phIr = nullptr;
  if (pOpenInfo == nullptr) {
    return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid image reconstructor open info pointer.\n");
  }
  if (phIr == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid image reconstructor storage.\n");

  pal::Handle<irDliCtx_t*, irDliClose> handle{pal::make<irDliCtx_t>().release()};
  if (!handle) return trace.outOfMemory(QEB_RESULT_GEN_INVALID);
  irDliCtx_t& h = *handle;
  adopt(h, *pOpenInfo);
  if (pOpenInfo->pBaselineInfo != nullptr) scsCloneBaseLineInfo(pOpenInfo->pBaselineInfo, &h.baseline);
  if (h.pFlexInfo == nullptr) return trace.warn(QEB_RESULT_GEN_NULL_POINTER, "NULL pFlexInfo, FlexID=%d\n", h.flexId);
  h.lineBufferSize = h.pFlexInfo->unpackedLineLength;
  if (allocateMemory(h, pOpenInfo->pImage) != QEB_RESULT_OK) {
    return trace.error(QEB_RESULT_GEN_NULL_POINTER, "Unable to allocate IR RT\n");
  }

  QEB_TRY_OR(trace, error, GetCfgInfo(&h), "GetCfgInfo() failed\n");
  QEB_TRY_OR(trace, error, describeSensor(h), "Failed to set up sensor descriptor\n");
  if (h.isFrameSensor()) QEB_TRY(trace, prepareFrames(h, pOpenInfo->openFlags));
  uint32_t capacity = 0;
  uint32_t flags = 0;
  QEB_TRY_OR(trace, error, SetIRInfo(&h, pOpenInfo, &capacity, &flags), "Failed to set IR info(%d)\n");
  QEB_TRY_OR(trace, error, startEngine(h, capacity, flags), "qebInitIR() failed (%d)\n");
  if (h.hSensor != nullptr) scsSensorSetBaselineVariance(h.hSensor, h.baselineVariance);
  QEB_TRY(trace, h.notify(QEB_IR_CLIENT_OPENED));
  *phIr = handle.release();
  return trace.leave(QEB_RESULT_OK);
}
