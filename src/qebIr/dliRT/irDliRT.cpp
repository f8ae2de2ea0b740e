#include "qebIr/dliRT/irDliRT.h"

#include "pal/os/palSettings.h"
#include "pal/os/palTime.h"
#include "qebIr/dliRT/frame/qebIRreconFrame.h"
#include "qebIr/dliRT/irDliRTData.h"

using namespace dliRT;

DbgInfo_t gIrDliDbg;

namespace {

constexpr uint32_t kImagerVersion = 1;
constexpr uint32_t kUsualImageSize = 0x15000;
constexpr pal::Setting kReconstructImageSize{pal::kKeyIr, "reconstructImageSize", kUsualImageSize};
// Where the settings have this value, it receives the time that the last image took.
constexpr pal::Setting kIrTime{pal::kKeyIr, "irTime", UINT32_MAX};

irDliCtx_t& handleOf(void* hIr) { return *static_cast<irDliCtx_t*>(hIr); }

qebIrSensorLagRecord_t* freshLagRecord(irDliCtx_t& h) {
  h.lagRecord = {.mode = h.cemMode};
  return h.cemMode != IR_DLI_CEM_OFF ? &h.lagRecord : nullptr;
}

qebResult_t takeDirectImage(irDliCtx_t& h, const qebIrDataBlock_t& block, pal::Log& log) {
  constexpr uint32_t kImageHeaderSize = 12;
  qebIrState_t& engine = h.engine();
  if (block.pData == nullptr || block.length < kImageHeaderSize ||
      block.length - kImageHeaderSize > engine.reconBufferSize) {
    return log.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid image data size %d \n", block.length);
  }
  std::copy(block.pData + kImageHeaderSize, block.pData + block.length, engine.reconBuffer);
  return qebDoIR(&engine, nullptr, nullptr);
}

qebResult_t process(irDliCtx_t& h, const pal::Stopwatch& clock, uint32_t timeoutMs) {
  while (h.hSensor == nullptr || clock.elapsedMs() < timeoutMs) {
    switch (h.state) {
      case IR_DLI_CAPTURED:
        h.state = IR_DLI_PROCESSING;
        QEB_CHECK(h.isFrameSensor() ? irDliRTPostProcessFrame(&h) : qebDoIR(&h.engine(), nullptr, nullptr));
        break;
      case IR_DLI_PROCESSING: h.state = IR_DLI_NO_IMAGE_EVENT; break;
      case IR_DLI_NO_IMAGE_EVENT:
        if (h.pImage == nullptr) return QEB_RESULT_IMGPROC_COMPLETE;
        qebDoIR(&h.engine(), nullptr, nullptr);
        if (h.pImage->quality != 0) h.pImage->quality = QEB_IR_QUALITY_NO_FINGER;
        return QEB_RESULT_IMGPROC_COMPLETE;
      case IR_DLI_IMAGE_READY: return QEB_RESULT_IMGPROC_COMPLETE;
      default: return QEB_RESULT_OK;  // only the caller can change the state, so waiting is no use
    }
  }
  return QEB_RESULT_OK;
}

void describeImage(qebImage_t& image, const qebIrEvent_t& event, bool isFrame) {
  image.rows = event.rows;
  image.columns = event.columns;
  image.dataSize = image.rows * image.columns;
  image.swipeSpeed = event.value;
  image.coverage = event.coverage;
  image.imagerInfo2 = event.widthPercent;
  image.imagerFlag = isFrame;
}

}  // namespace

uint32_t dliRT::reconstructImageSizeSetting() { return std::max(kReconstructImageSize.read(), QEB_IR_MIN_RECON_SIZE); }

qebResult_t irDliRTStartup(qebIrInterface_t* pIrInterface) {
  pal::initDebugModule(kSystemImager, "irDli");
  pal::Trace trace{kSystemImager};
  if (pIrInterface == nullptr) return invalidHandle(trace, QEB_RESULT_GEN_BAD_PARAM);
  *pIrInterface = {.imagerKind = QEB_IR_KIND_SWIPE,
                   .reconstructImageSize = std::min(reconstructImageSizeSetting(), kUsualImageSize),
                   .open = irDliOpen,
                   .sensorData = irDliData,
                   .close = irDliClose,
                   .service = irDliService,
                   .shutdown = irDliShutdown,
                   .getImage = irDliGetImage,
                   .getInfo = irDliGetInfo,
                   .setInfo = irDliSetInfo,
                   .prependData = irDliPrependData};
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t irDliData(void* hIr, qebIrDataBlock_t* pBlock) {
  pal::Trace trace{kSystemImager};
  if (hIr == nullptr || pBlock == nullptr) return invalidHandle(trace, QEB_RESULT_GEN_BAD_PARAM);
  irDliCtx_t& h = handleOf(hIr);
  if (h.pImage == nullptr) return invalidHandle(trace, QEB_RESULT_GEN_INVALID);  // the engine works in that image
  if (h.directImage) return trace.leave(takeDirectImage(h, *pBlock, trace));
  return trace.leave(irDliRTTomsilData(&h, pBlock->pData, pBlock->length, pBlock->frames, &pBlock->complete,
                                       &pBlock->fingerDetected, &pBlock->fingerSettled, &pBlock->fingerOnSensor,
                                       freshLagRecord(h)));
}

qebResult_t irDliPrependData(void* hIr, qebIrDataBlock_t* pBlock) {
  pal::Trace trace{kSystemImager};
  if (hIr == nullptr || pBlock == nullptr) return invalidHandle(trace, QEB_RESULT_GEN_BAD_PARAM);
  irDliCtx_t& h = handleOf(hIr);
  if (h.pImage == nullptr) return invalidHandle(trace, QEB_RESULT_GEN_INVALID);
  return trace.leave(
      irDliRTTomsilPrependedData(&h, pBlock->pData, pBlock->length, &pBlock->complete, freshLagRecord(h)));
}

qebResult_t irDliService(void* hIr, uint32_t timeoutMs) {
  pal::Trace trace{kSystemImager};
  const pal::Stopwatch clock;
  if (hIr == nullptr) return trace.leave(QEB_RESULT_GEN_NULL_POINTER);
  irDliCtx_t& h = handleOf(hIr);
  const qebResult_t result = process(h, clock, timeoutMs);

  const uint32_t spentMs = clock.elapsedMs();
  if (h.buffers.metrics != nullptr) h.buffers.metrics->serviceTime += spentMs;
  if (kIrTime.read() != kIrTime.fallback) kIrTime.write(spentMs);
  return trace.leave(result);
}

qebResult_t irDliGetImage(void* hIr, qebImage_t** ppImage) {
  pal::Trace trace{kSystemImager};
  if (hIr == nullptr) return invalidHandle(trace, QEB_RESULT_GEN_BAD_PARAM);
  irDliCtx_t& h = handleOf(hIr);
  if (ppImage == nullptr || (h.state & IR_DLI_IMAGE_READY) == 0) {
    return trace.warn(QEB_RESULT_GEN_INVALID, "ppImage && ppRawReconImage are both NULL\n");
  }
  // The image may be gone by the time the imager is closed.
  finishMetrics(h.engine());
  h.buffers.metrics = nullptr;
  *ppImage = std::exchange(h.pImage, nullptr);
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t irDliGetInfo(void* hIr, uint32_t id, uint32_t* pValue) {
  pal::Trace trace{kSystemImager};
  if (pValue == nullptr) return trace.leave(QEB_RESULT_GEN_NULL_POINTER);
  const auto* h = static_cast<const irDliCtx_t*>(hIr);
  switch (id) {
    case QEB_IR_INFO_VERSION: *pValue = kImagerVersion; break;
    case QEB_IR_INFO_QUALITY:
      if (h == nullptr || h->pImage == nullptr) return trace.leave(QEB_RESULT_GEN_NULL_POINTER);
      *pValue = h->pImage->quality;
      break;
    case IR_DLI_GET_LINE_BUFFER_SIZE:
      if (h == nullptr) return trace.leave(QEB_RESULT_GEN_NULL_POINTER);
      *pValue = h->lineBufferSize;
      break;
    default: return trace.leave(QEB_RESULT_GEN_BAD_PARAM);
  }
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t irDliSetInfo(void* hIr, uint32_t id, const uint32_t* pValue) {
  pal::Trace trace{kSystemImager};
  const bool takesValue = id != IR_DLI_SET_NOTHING && id != IR_DLI_SET_IMAGE_READY;
  if (hIr == nullptr || (takesValue && pValue == nullptr)) return trace.leave(QEB_RESULT_GEN_NULL_POINTER);
  irDliCtx_t& h = handleOf(hIr);
  switch (id) {
    case IR_DLI_SET_BASELINE:
      scsFreeBaseLineInfo(&h.baseline);
      QEB_TRY(trace, scsCloneBaseLineInfo(reinterpret_cast<const scsBaselineInfo_t*>(pValue), &h.baseline));
      break;
    case IR_DLI_SET_NOTHING: break;
    case IR_DLI_SET_IMAGE_BORROWED: h.imageBorrowed = *pValue; break;
    case IR_DLI_SET_IMAGE_READY: h.state |= IR_DLI_IMAGE_READY; break;
    case QEB_IR_INFO_PRINT_MODE: h.printMode = *pValue; break;
    default: return trace.leave(QEB_RESULT_GEN_NULL_POINTER);
  }
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t irDliClose(void* hIr) {
  pal::Trace trace{kSystemImager};
  if (hIr == nullptr) return invalidHandle(trace, QEB_RESULT_GEN_NULL_POINTER);
  const pal::Owned<irDliCtx_t> h{&handleOf(hIr)};
  if (h->pPersistent) qebStopIR(h->pPersistent.data());
  h->notify(QEB_IR_CLIENT_CLOSING);
  if (h->pImage != nullptr && h->imageBorrowed == 0) qebObjects::destroyImage(h->pImage);
  scsFreeBaseLineInfo(&h->baseline);
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t irDliShutdown(void* hIr) {
  pal::Trace trace{kSystemImager};
  return hIr != nullptr ? trace.leave(QEB_RESULT_OK) : invalidHandle(trace, QEB_RESULT_GEN_BAD_PARAM);
}

qebResult_t IREventCallback(qebIrEvent_t* pEvent, void* context) {
  if (pEvent == nullptr || context == nullptr || handleOf(context).pImage == nullptr) return QEB_RESULT_OK;
  irDliCtx_t& h = handleOf(context);
  qebImage_t& image = *h.pImage;
  const qebIrEvent_t& event = *pEvent;
  switch (event.id) {
    case QEB_IR_EVENT_IMAGE_READY:
      h.state = IR_DLI_IMAGE_READY;
      describeImage(image, event, h.isFrameSensor());
      break;
    case QEB_IR_EVENT_LINE_FAILED:
      h.state = IR_DLI_IMAGE_READY;
      image.quality |= QEB_IMAGE_QUALITY_PROCESS_FAILED;
      break;
    case QEB_IR_EVENT_QUALITY:
      // A sideways gesture or a rest is not meant to give an image, and is not graded as one.
      if (h.directionMode <= QEB_IR_DOWN || event.flags == QEB_IR_QUALITY_REST) image.quality |= event.flags;
      break;
    case QEB_IR_EVENT_DIRECTION:
      h.directionMode = event.value;
      h.notify(QEB_IR_CLIENT_DIRECTION, &h.directionMode);
      break;
    case QEB_IR_EVENT_IMAGE_INFO:
      image.imagerInfo0 = static_cast<uint16_t>(event.flags);
      image.imagerInfo1 = static_cast<uint16_t>(event.flags >> 16);
      break;
    case QEB_IR_EVENT_SPEED:
      h.speedEstimate = event.value;
      h.notify(QEB_IR_CLIENT_SWIPE_SPEED, &h.speedEstimate);
      break;
    case QEB_IR_EVENT_SKEW: image.imagerInfo2 = static_cast<uint8_t>(event.skew); break;
    case QEB_IR_EVENT_FINGER_SIZE:
      image.imagerInfo3 = static_cast<uint8_t>(event.flags);
      image.imagerInfo4 = saturated(static_cast<int>(event.flags >> 16));
      break;
    default: break;
  }
  return QEB_RESULT_OK;
}
