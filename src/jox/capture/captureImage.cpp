// The image of a capture: making it, and moving it in and out.
#include "dliUtil/dliLine.h"
#include "jox/capture/captureSession.h"
#include "pal/os/palSync.h"

using namespace jox;
using pal::Trace;

namespace {

// An image built on the sensor is this header and the pixels, bottom row first.
struct SensorImageHeader {
  static constexpr uint32_t kSize = 12;

  uint32_t rows;
  uint32_t columns;  // bytes a row
  uint32_t resolution;
  uint8_t bitsPerPixel;
  uint32_t quality;

  explicit SensorImageHeader(pal::ByteReader& in) {
    rows = in.u16();
    columns = in.u16();
    resolution = in.u16();
    bitsPerPixel = in.u8();
    in.skip(1);
    quality = in.u32();
  }
};

constexpr uint32_t kMaxSensorImageSize = 86016;

qebResult_t takeSensorImage(Trace& trace, scsSensor_t* sensor, joxCaptureSession_t& session, bool packed,
                            uint32_t& quality) {
  session.image.reset();
  pal::ByteReader in{session.buffer.span().first(session.xfer.total)};
  const SensorImageHeader header{in};
  if (!in.ok()) return trace.error(QEB_RESULT_SENSOR_MALFUNCTION, "Zero length fingerprint data received.\n");
  const pal::Bytes data = in.rest();
  const uint32_t pixelsPerByte = packed ? 2 : 1;
  // The sensor answered, and in order; what it built is no image that this library can take.
  if (header.rows * header.columns > data.size() || data.size() > kMaxSensorImageSize / pixelsPerByte) {
    return trace.error(QEB_RESULT_GEN_UNEXPECTED_FORMAT, "Image of %d x %d does not go with %d bytes of data.\n",
                       header.columns, header.rows, static_cast<uint32_t>(data.size()));
  }

  qebObjects::Image image;
  const uint32_t room = data.empty() ? SensorImageHeader::kSize : kMaxSensorImageSize;
  QEB_CHECK(
      qebObjects::createImage(image.out(), nullptr, room, 0, 0, header.quality, header.resolution, header.resolution));
  image->rows = header.rows;
  image->columns = header.columns * pixelsPerByte;
  image->dataSize = data.size() * pixelsPerByte;
  image->pixelDepth = static_cast<uint8_t>(header.bitsPerPixel * pixelsPerByte);
  image->imagerFlag = scsSensorIsTouchSensor(sensor) == 1;
  if (packed) {
    unpack4bitRow(data.data(), qebObjects::pixels(*image).data(), image->dataSize, DLI_NIBBLES_HIGH_SWAPPED);
  } else {
    pal::copyBytes(qebObjects::pixels(*image), data);
  }
  if (!data.empty()) QEB_CHECK(qebImageFlipVertical(image.get()));

  quality = header.quality;
  session.image = std::move(image);
  return QEB_RESULT_OK;
}

// Tells the imager that no more data follow. If the sensor picked the frame, this is the first it sees of them.
bool endImagerData(Trace& trace, joxCaptureSession_t& session) {
  uint8_t nothing = 0;
  const bool wholeImage = session.mode() == JOX_CAPTURE_MODE_IR_ON_SENSOR;
  qebIrSensorData_t block{};
  block.pData = wholeImage ? session.buffer.data() : &nothing;
  block.length = wholeImage ? session.xfer.total : sizeof nothing;
  block.complete = 1;
  const qebResult_t result = session.irInterface.sensorData(session.hIr, &block);
  return !wholeImage ||
         warnOnFailure(trace, result, "pIrInterface->sensorData failed with return value %s\n") == QEB_RESULT_OK;
}

// Leaves `quality` alone when the imager has found nothing to work on.
qebResult_t takeImagerImage(Trace& trace, joxCaptureSession_t& session, uint32_t& quality) {
  if (session.hIr == nullptr) return noCapture(trace);
  if (!endImagerData(trace, session)) return QEB_RESULT_OK;
  const qebIrInterface_t& imager = session.irInterface;
  if (const qebResult_t result = imager.service(session.hIr, PAL_INFINITE); result != QEB_RESULT_IMGPROC_COMPLETE) {
    return trace.warn(result, "pIrInterface->service failed with return value %s\n", DbgQebResult(result));
  }

  imager.getInfo(session.hIr, QEB_IR_INFO_QUALITY, &quality);
  qebObjects::Image image;
  QEB_CHECK(imager.getImage(session.hIr, image.out()));
  if (image) session.image = std::move(image);
  if (session.image) session.image->quality = quality;
  return QEB_RESULT_OK;
}

}  // namespace

qebResult_t joxCaptureProcessData(joxDevice_t* hDevice, const joxCaptureParams_t* params, joxCaptureResult_t* pResult) {
  Trace trace{kSystemApi};
  QEB_TRY(trace, checkCaptureCtx(trace, hDevice));
  if (params == nullptr || pResult == nullptr) return trace.leave(QEB_RESULT_GEN_NOT_IMPLEMENTED);
  joxCaptureCtx_t& ctx = *hDevice->captureCtx;
  if (!ctx.captureSession) return noCapture(trace);
  joxCaptureSession_t& session = *ctx.captureSession;
  gCurrentTime = params->timeStamp;

  uint32_t quality = JOX_IMAGE_QUALITY_NO_FINGER;
  if (session.mode() == JOX_CAPTURE_MODE_IR_ON_SENSOR && !isFlashless(ctx.sensor)) {
    QEB_TRY(trace, takeSensorImage(trace, ctx.sensor, session, params->packedPixels != 0, quality));
  } else {
    QEB_TRY(trace, takeImagerImage(trace, session, quality));
  }

  *pResult = {.columns = session.image ? session.image->columns : 0,
              .rows = session.image ? session.image->rows : 0,
              .quality = quality,
              .reserved = 0};
  trace.status("Image Quality 0x%X\n", quality);
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t joxCaptureProcessDataClean(joxDevice_t* hDevice) {
  Trace trace{kSystemApi};
  if (gJoxCtx == nullptr) return trace.warn(QEB_RESULT_GEN_NULL_POINTER, "Invalid JOX Context\n");
  QEB_TRY(trace, checkHandle(trace, hDevice));
  if (hDevice->captureCtx && hDevice->captureCtx->captureSession) dropCaptureData(*hDevice->captureCtx->captureSession);
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t joxCaptureGetImage(joxDevice_t* hDevice, qebBlobData_s* pPacked) {
  Trace trace{kSystemApi};
  QEB_TRY(trace, checkCaptureCtx(trace, hDevice));
  if (pPacked == nullptr) return trace.error(QEB_RESULT_GEN_NULL_POINTER, "fpImage is null\n");
  qebImage_t* image = imageOf(*hDevice->captureCtx);
  if (image == nullptr) return trace.error(QEB_RESULT_GEN_NULL_POINTER, "pCaptureCtx is null or no image\n");
  return trace.leave(qebImagePack(image, pPacked));
}

qebResult_t joxCaptureSetImage(joxDevice_t* hDevice, const qebBlobData_s* pPacked) {
  Trace trace{kSystemApi};
  QEB_TRY(trace, checkCaptureCtx(trace, hDevice));
  if (!pal::hasBytes(pPacked)) return trace.warn(QEB_RESULT_GEN_NULL_POINTER, "fpImage is null\n");
  joxCaptureSession_t* session = renewSession(*hDevice->captureCtx);
  if (session == nullptr) return trace.outOfMemory(QEB_RESULT_GEN_INVALID);
  return trace.leave(qebObjects::unpackImage(pPacked, session->image.out()));
}

qebResult_t joxCaptureFlushImage(joxDevice_t* hDevice) {
  Trace trace{kSystemApi};
  QEB_TRY(trace, checkCaptureCtx(trace, hDevice));
  if (hDevice->captureCtx->captureSession) hDevice->captureCtx->captureSession->image.reset();
  return trace.leave(QEB_RESULT_OK);
}
