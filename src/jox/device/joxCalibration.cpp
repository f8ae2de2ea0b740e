// Calibration, and its backup (joxWrappedCalData_t): the wrapped form of
//
//   u32 length | calibration results | u32 length | baseline information
#include "jox/joxContext.h"
#include "pal/crypto/palSecureWrap.h"
#include "scs/calibration/scsPelloryCal.h"

using namespace jox;
using pal::Trace;

namespace {

constexpr uint32_t kCalibrationMode = 2;

struct BackupSection {
  qebResult_t (*backUp)(scsSensor_t*, qebBlobData_s*);
  qebResult_t (*restore)(scsSensor_t*, const qebBlobData_s*);
};

constexpr BackupSection kSections[] = {
    {scsSensorCalResultsBackup, scsSensorCalResultsRestore},
    {scsSensorBaseLineInfoBackup, scsSensorBaseLineInfoRestore},
};

qebResult_t measureBackup(scsSensor_t* sensor, uint32_t& size) {
  size = 0;
  for (const BackupSection& section : kSections) {
    qebBlobData_s query{};
    const qebResult_t result = section.backUp(sensor, &query);
    if (result != QEB_RESULT_GEN_BUFFER_TOO_SMALL) QEB_CHECK(result);
    size += sizeof(uint32_t) + query.length;
  }
  return QEB_RESULT_OK;
}

qebResult_t writeBackup(scsSensor_t* sensor, pal::Buffer<>& plain) {
  pal::ByteWriter out{plain};
  for (const BackupSection& section : kSections) {
    pal::ByteWriter lengthField{out.reserve(sizeof(uint32_t))};
    qebBlobData_s room = pal::blobOf(plain.span().subspan(out.position()));
    QEB_CHECK(section.backUp(sensor, &room));
    lengthField.u32(room.length);
    out.reserve(room.length);
  }
  plain.shrink(out.position());
  return QEB_RESULT_OK;
}

// The plain form is built apart, so that no failure leaves it in the caller's buffer.
qebResult_t _joxDeviceCalResultsGet(scsSensor_t* sensor, qebBlobData_s& calData) {
  Trace trace{kSystemCore};
  uint32_t plainSize = 0;
  QEB_TRY(trace, measureBackup(sensor, plainSize));
  if (const uint64_t needed = pal::wrappedSize(plainSize); pal::bytesOf(calData).size() < needed) {
    calData.length = static_cast<uint32_t>(needed);
    return trace.leave(QEB_RESULT_GEN_BUFFER_TOO_SMALL);
  }

  pal::Buffer<> plain;
  if (plain.allocate(plainSize) != QEB_RESULT_OK) return trace.outOfMemory();
  QEB_TRY(trace, writeBackup(sensor, plain));
  const qebBlobData_s input = plain.blob();
  return errorOnFailure(trace, palSecureWrap(&input, &calData, nullptr, nullptr, 0),
                        "palSecureWrap() failed with status: %s\n");
}

qebResult_t _joxDeviceCalResultsSet(scsSensor_t* sensor, const qebBlobData_s& calData) {
  Trace trace{kSystemCore};
  pal::Buffer<> plain;
  if (plain.allocate(calData.length) != QEB_RESULT_OK) return trace.outOfMemory();
  qebBlobData_s unwrapped = plain.blob();
  QEB_TRY_OR(trace, error, palSecureUnwrap(&calData, &unwrapped, nullptr, nullptr, 0),
             "palSecureUnwrap() failed with status: %s\n");

  pal::ByteReader in{pal::bytesOf(unwrapped)};
  for (const BackupSection& section : kSections) {
    const qebBlobData_s content = pal::blobOf(in.bytes(in.u32()));
    if (!in.ok()) return trace.leave(QEB_RESULT_GEN_UNEXPECTED_FORMAT);
    QEB_TRY(trace, section.restore(sensor, &content));
  }
  return trace.leave(QEB_RESULT_OK);
}

// An area sensor keeps its own baseline, and only has to be told to measure one when it has none.
qebResult_t calibrateLurvik(Trace& trace, scsSensor_t* sensor) {
  qebBlobData_s baseline{};
  QEB_TRY_OR(trace, error, scsSensorLnaBlGet(sensor, &baseline), "scsSensorLnaBlGet failed with status: %s\n");
  if (!adopt(baseline).empty()) return QEB_RESULT_OK;
  return errorOnFailure(trace, scsSensorFrameAcquire(sensor, SCS_FRAME_ACQ_LNA_BASELINE, SCS_FRAME_MODE_IMMEDIATE, 0),
                        "scsSensorFrameAcquire failed with status: %s\n");
}

qebResult_t calibratePellory(Trace& trace, scsSensor_t* sensor) {
  trace.status("No CalData provided, initiate senosr calibration...\n");
  const qebResult_t result =
      warnOnFailure(trace, scsSensorCalibrate(sensor, kCalibrationMode), "scsSensorCalibrate failed with status: %s\n");
  return result == QEB_RESULT_SENSOR_BASELINE_INVALID ? QEB_RESULT_SENSOR_RECALIBRATE : result;
}

qebResult_t restorePellory(Trace& trace, scsSensor_t* sensor, const qebBlobData_s& calData) {
  if (calData.pData == nullptr) return trace.warn(QEB_RESULT_GEN_NULL_POINTER, "Invalid calibration data\n");
  if (const qebResult_t result = _joxDeviceCalResultsSet(sensor, calData); result != QEB_RESULT_OK) {
    return trace.warn(QEB_RESULT_SENSOR_RECALIBRATE, "Failed to restore calibration result: %s\n",
                      DbgQebResult(result));
  }
  trace.status("Restore of last CalData succeed.\n");
  return QEB_RESULT_OK;
}

}  // namespace

qebResult_t joxDeviceCalDataBackup(joxDevice_t* hDevice, qebBlobData_s* calData) {
  Trace trace{kSystemApi};
  QEB_TRY(trace, checkHandle(trace, hDevice));
  if (calData == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "pCalData is Null\n");
  return trace.leave(_joxDeviceCalResultsGet(sensorOf(hDevice), *calData));
}

qebResult_t joxDeviceCalibrate(joxDevice_t* hDevice, const qebBlobData_s* calData) {
  Trace trace{kSystemApi};
  QEB_TRY(trace, checkHandle(trace, hDevice));
  if (calData == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "pCalData is Null\n");

  scsSensor_t* sensor = sensorOf(hDevice);
  if (isLurvik(sensor)) return trace.leave(calibrateLurvik(trace, sensor));
  if (!isPellory(sensor)) return trace.leave(QEB_RESULT_GEN_INVALID);
  return trace.leave(calData->length == 0 ? calibratePellory(trace, sensor) : restorePellory(trace, sensor, *calData));
}
