// The shape of the many small operations that only touch the device record or its driver.
#pragma once

#include "pal/spi/palSensor.h"
#include "scs/scsSensor.h"

namespace scs {

// Runs `action(device)` under a device reference. An action that returns nothing has succeeded.
template <typename Action>
qebResult_t withDevice(pal::Log& trace, scsSensor_t* hSensor, Action action) {
  DeviceRef device{hSensor};
  if (!device) return trace.leave(device.error());
  if constexpr (std::is_void_v<decltype(action(*device))>) {
    action(*device);
    return trace.leave(QEB_RESULT_OK);
  } else {
    return trace.leave(action(*device));
  }
}

// Copies one member of the record to a caller's output; `complaint` is the warning for a missing output.
template <typename Value, typename Member>
qebResult_t readMember(pal::Log& trace, scsSensor_t* hSensor, Member scsSensorDevice_t::*member, Value* out,
                       const char* complaint) {
  if (out == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, complaint);
  return withDevice(trace, hSensor, [&](const scsSensorDevice_t& device) { *out = device.*member; });
}

// A driver request without an answer, and with `input`, if any, as its record.
inline qebResult_t tellDriver(const scsSensorDevice_t& device, qebDrvIoctlCode_t code, const void* input = nullptr,
                              uint32_t size = 0) {
  uint32_t written = 0;
  return palSensorSend(device.hPalSensor, code, input, size, nullptr, 0, &written, 0);
}

// A driver request without input that fills `answer`.
template <typename Answer>
qebResult_t askDriver(const scsSensorDevice_t& device, qebDrvIoctlCode_t code, Answer& answer,
                      uint32_t* pWritten = nullptr) {
  uint32_t written = 0;
  return palSensorSend(device.hPalSensor, code, nullptr, 0, &answer, sizeof(answer),
                       pWritten != nullptr ? pWritten : &written, 0);
}

}  // namespace scs
