#include "scs/device/scsPipeTimeouts.h"

#include "pal/spi/palSensor.h"

using namespace scs;

namespace {

qebResult_t reported(qebResult_t result) {
  if (result == QEB_RESULT_OK) return result;
  return pal::Log{kSystemGeneral}.warn(result, "scsSensorSetPipeTimeouts failed with return value %s\n",
                                       DbgQebResult(result));
}

}  // namespace

qebResult_t scsSensorSetPipeTimeouts(scsSensor_t* hSensor, uint32_t requestMs, uint32_t replyMs,
                                     uint32_t* pOldRequestMs, uint32_t* pOldReplyMs) {
  pal::Trace trace{kSystemGeneral};
  DeviceRef device{hSensor};
  if (!device) return trace.leave(device.error());

  uint32_t oldReplyMs = 0;
  uint32_t oldRequestMs = 0;
  QEB_TRY_OR(trace, warn, palSensorGetPipeTimeouts(device->hPalSensor, &oldReplyMs, &oldRequestMs),
             "palSensorGetPipeTimeouts failed with return value %s\n");
  const auto change = [&](palPipe_t pipe, uint32_t from, uint32_t to) {
    if (from == to) return QEB_RESULT_OK;
    QEB_TRY_OR(trace, warn, palSensorSetPipeTimeout(device->hPalSensor, pipe, to),
               "palSensorSetPipeTimeout failed with return value %s\n");
    return QEB_RESULT_OK;
  };
  QEB_TRY(trace, change(PAL_PIPE_REPLY, oldReplyMs, replyMs));
  QEB_TRY(trace, change(PAL_PIPE_COMMAND, oldRequestMs, requestMs));

  if (pOldRequestMs != nullptr) *pOldRequestMs = oldRequestMs;
  if (pOldReplyMs != nullptr) *pOldReplyMs = oldReplyMs;
  return trace.leave(QEB_RESULT_OK);
}

LongTimeouts::LongTimeouts(scsSensor_t* hSensor, uint32_t milliseconds)
    : sensor_{hSensor},
      error_{reported(scsSensorSetPipeTimeouts(hSensor, milliseconds, milliseconds, &oldRequestMs_, &oldReplyMs_))} {}

LongTimeouts::~LongTimeouts() {
  if (*this) reported(scsSensorSetPipeTimeouts(sensor_, oldRequestMs_, oldReplyMs_, nullptr, nullptr));
}
