#include "qebIr/ifsGubrin/ifsGubrin.h"

#include <algorithm>

#include "dliUtil/dliFlexInfo.h"
#include "qebIr/ifsGubrin/ifsGubrinCtx.h"
#include "qebIr/ifsGubrin/ifsGubrinFrame.h"
#include "qebObjects/qebObjects.h"
#include "scs/device/scsDeviceValues.h"

using namespace ifsGubrin;

DbgInfo_t gIfsGubrinDbg;

namespace {

constexpr uint32_t kImagerVersion = 2;
constexpr uint8_t kImageDepth = 8;

struct Imager {
  uint32_t flexId;
  uint32_t printMode;
  uint32_t captureFlags;
  scsSensor_t* hSensor;
  scsFrameDimension_t dimension;
  const dliFlexInfo_t* flexInfo;
  qebIrClientCallback_t callback;
  void* callbackContext;
  ifsGubrinCtx_t selection;
};

Imager* imagerOf(void* hIr) { return static_cast<Imager*>(hIr); }

qebResult_t invalidHandle(pal::Trace& trace, qebResult_t result = QEB_RESULT_GEN_BAD_PARAM) {
  return trace.warn(result, "Invalid image reconstructor handle\n");
}

qebResult_t configure(Imager& imager, const qebIrOpenInfo_t& info) {
  imager.flexId = info.flexId;
  imager.printMode = info.printMode;
  imager.captureFlags = info.captureFlags;
  imager.hSensor = info.hSensor;
  imager.callback = info.eventCallback;
  imager.callbackContext = info.callbackContext;
  imager.flexInfo = dliFindFlexInfo(info.flexId);
  if (imager.flexInfo == nullptr || info.pReplay == nullptr) return QEB_RESULT_GEN_NULL_POINTER;

  imager.dimension = info.pReplay->frameDimension;
  if (!hasUsableWindow(imager.dimension)) return QEB_RESULT_GEN_INVALID;
  return ifsGubrinCtxInit(&imager.selection, imager.dimension.activePixelCount, imager.dimension.activeLineCount,
                          info.captureMode == QEB_IR_CAPTURE_MODE_SINGLE_FRAME);
}

void fillImage(qebImage_t& image, const Imager& imager) {
  const ifsGubrinCtx_t& selection = imager.selection;
  image.pixelDepth = kImageDepth;
  image.rows = std::min(selection.rows, selection.columns);
  image.columns = std::max(selection.rows, selection.columns);
  image.xResolution = imager.flexInfo->resolutionX;
  image.yResolution = imager.flexInfo->resolutionY;
  image.dataSize = image.rows * image.columns;
  pal::copyBytes(qebObjects::pixels(image),
                 {reinterpret_cast<const uint8_t*>(selection.selected.data()), image.dataSize});
}

}  // namespace

qebResult_t ifsGubrinStartup(qebIrInterface_t* pIrInterface) {
  pal::initDebugModule(kSystemImager, "ifsGubrin");
  pal::Trace trace{kSystemImager};
  if (pIrInterface == nullptr) return invalidHandle(trace);
  *pIrInterface = {.imagerKind = QEB_IR_KIND_AREA,
                   .reconstructImageSize = 0,
                   .open = ifsGubrinOpen,
                   .sensorData = ifsGubrinData,
                   .close = ifsGubrinClose,
                   .service = ifsGubrinService,
                   .shutdown = ifsGubrinShutdown,
                   .getImage = ifsGubrinGetImage,
                   .getInfo = ifsGubrinGetInfo,
                   .setInfo = ifsGubrinSetInfo,
                   .prependData = ifsGubrinPrependData};
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t ifsGubrinOpen(void** phIr, qebIrOpenInfo_t* pOpenInfo) {
  pal::Trace trace{kSystemImager};
  if (phIr != nullptr) *phIr = nullptr;
  if (pOpenInfo == nullptr)
    return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid image reconstructor open info pointer.\n");
  if (phIr == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid image reconstructor storage.\n");

  pal::Handle<Imager*, ifsGubrinClose> imager{pal::make<Imager>().release()};
  if (!imager) return trace.outOfMemory(QEB_RESULT_GEN_INVALID);
  QEB_TRY(trace, configure(*imager, *pOpenInfo));
  *phIr = imager.release();
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t ifsGubrinData(void* hIr, qebIrSensorData_t* pBlock) {
  pal::Trace trace{kSystemImager};
  if (hIr == nullptr || pBlock == nullptr) return invalidHandle(trace);
  Imager& imager = *imagerOf(hIr);
  const qebResult_t result =
      ifsGubrinProcessFrame(&imager.selection, &imager.dimension, pBlock->pData, static_cast<int32_t>(pBlock->length),
                            pBlock->complete, &pBlock->fingerDetected, &pBlock->fingerSettled, &pBlock->fingerOnSensor);

  IFS_STATE& state = imager.selection.state;
  const bool waitForFingerUp = (imager.captureFlags & QEB_IR_CAPTURE_WAIT_FOR_FINGER_UP) != 0;
  if (state == IFS_STATE_FRAME_SELECTED && !waitForFingerUp) state = IFS_STATE_DONE;
  pBlock->complete = state == IFS_STATE_DONE;
  return trace.leave(result);
}

qebResult_t ifsGubrinService(void* hIr, uint32_t /*timeoutMs*/) {
  pal::Trace trace{kSystemImager};
  if (hIr == nullptr) return invalidHandle(trace);
  return trace.leave(imagerOf(hIr)->selection.state == IFS_STATE_DONE ? QEB_RESULT_IMGPROC_COMPLETE : QEB_RESULT_OK);
}

qebResult_t ifsGubrinGetImage(void* hIr, qebImage_t** ppImage) {
  pal::Trace trace{kSystemImager};
  if (hIr == nullptr) return invalidHandle(trace);
  if (ppImage == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid pImage handle\n");
  const Imager& imager = *imagerOf(hIr);
  const uint32_t size = imager.selection.selected.size();
  if (size == 0) return trace.leave(QEB_RESULT_OK);

  qebObjects::Image image{std::exchange(*ppImage, nullptr)};
  if (!image) {
    const qebResult_t result = qebObjects::createImage(image.out(), nullptr, size, 0, 0, 0, 0, 0);
    if (result != QEB_RESULT_OK) return trace.error(result, "Failed to create image frame buffer\n");
  }
  if (image->allocSize < size) return trace.error(QEB_RESULT_GEN_INVALID, "pImage allocSize too small\n");
  fillImage(*image, imager);
  *ppImage = image.release();
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t ifsGubrinGetInfo(void* hIr, uint32_t id, uint32_t* pValue) {
  pal::Trace trace{kSystemImager};
  if (pValue == nullptr) return trace.leave(QEB_RESULT_GEN_NULL_POINTER);
  switch (id) {
    case QEB_IR_INFO_VERSION: *pValue = kImagerVersion; break;
    case QEB_IR_INFO_QUALITY:
      if (hIr == nullptr) return trace.leave(QEB_RESULT_GEN_NULL_POINTER);
      *pValue = imagerOf(hIr)->selection.quality;
      break;
    default: return trace.leave(QEB_RESULT_GEN_BAD_PARAM);
  }
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t ifsGubrinSetInfo(void* hIr, uint32_t id, const uint32_t* pValue) {
  pal::Trace trace{kSystemImager};
  if (hIr == nullptr || pValue == nullptr || id != QEB_IR_INFO_PRINT_MODE)
    return trace.leave(QEB_RESULT_GEN_NULL_POINTER);
  imagerOf(hIr)->printMode = *pValue;
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t ifsGubrinPrependData(void* hIr, qebIrSensorData_t* pBlock) {
  pal::Trace trace{kSystemImager};
  if (hIr == nullptr || pBlock == nullptr) return invalidHandle(trace);
  return trace.leave(QEB_RESULT_GEN_NOT_IMPLEMENTED);
}

qebResult_t ifsGubrinClose(void* hIr) {
  pal::Trace trace{kSystemImager};
  if (hIr == nullptr) return invalidHandle(trace, QEB_RESULT_GEN_NULL_POINTER);
  const pal::Owned<Imager> imager{imagerOf(hIr)};
  ifsGubrinCtxCleanup(&imager->selection);
  if (imager->callback == nullptr) return trace.leave(QEB_RESULT_OK);
  qebIrClientEvent_t event{QEB_IR_CLIENT_CLOSING, imager->callbackContext, nullptr};
  int32_t status = 0;
  return trace.leave(imager->callback(&event, &status));
}

qebResult_t ifsGubrinShutdown(void* hIr) {
  pal::Trace trace{kSystemImager};
  return hIr != nullptr ? trace.leave(QEB_RESULT_OK) : invalidHandle(trace);
}
