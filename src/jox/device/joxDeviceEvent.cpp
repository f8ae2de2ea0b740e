// The data-ready notification, the state that is read after it, and the firmware's queue of events.
#include <algorithm>

#include "jox/joxContext.h"
#include "scs/protocol/scsEventCommands.h"

using namespace jox;
using pal::Trace;

namespace {

constexpr uint32_t kNoStateQuery = 0;
constexpr uint16_t kAuthStateEnded = 2;

constexpr uint32_t stateQueryFor(uint32_t eventType) {
  switch (eventType) {
    case JOX_EVENT_TYPE_FINGER: return SCS_DEVICE_STATE_FINGER;
    case JOX_EVENT_TYPE_MATCH: return SCS_DEVICE_STATE_AUTH;
    case JOX_EVENT_TYPE_ENROLL: return SCS_DEVICE_STATE_ENROLL;
    default: return kNoStateQuery;
  }
}

constexpr uint8_t changeFlagFor(uint8_t fingerState) {
  switch (fingerState) {
    case SCS_FINGER_STATE_ABSENT: return JOX_CHANGE_FINGER_ABSENT;
    case SCS_FINGER_STATE_DETECTED: return JOX_CHANGE_FINGER_DETECTED;
    case SCS_FINGER_STATE_PRESENT: return JOX_CHANGE_FINGER_PRESENT;
    default: return 0;
  }
}

// Runs on the driver's worker thread.
void _joxDeviceEventHandler(uint32_t eventType, uint32_t eventData, uint32_t /*reserved*/, void* context) {
  const Trace trace{kSystemCore};
  const auto& holder = *static_cast<const joxSensorHolder_t*>(context);
  if (const joxEventCallback_t callback = holder.callback) {
    callback(eventType, eventData, 0, holder.callbackCtx);
  } else {
    trace.warn("Event callback handler is NULL.\n");
  }
}

// On SPI the firmware does not count the events that wait; the driver's event number tells.
qebResult_t countPendingByDriver(Trace& trace, joxCaptureCtx_t& ctx, uint32_t& pending) {
  uint8_t transport = 0;
  QEB_TRY_OR(trace, warn, scsSensorGetCommIface(ctx.sensor, &transport),
             "scsSensorGetCommIface failed with status: %s\n");
  if (transport != PAL_TRANSPORT_SPI) return QEB_RESULT_OK;

  const uint8_t before = ctx.lastDeviceState.evtNum;
  QEB_TRY_OR(trace, warn, scsGetDeviceState(ctx.sensor, SCS_DEVICE_STATE_FINGER, &ctx.lastDeviceState),
             "scsGetDeviceState failed with status: %s\n");
  pending = static_cast<uint8_t>(ctx.lastDeviceState.evtNum - before);
  return QEB_RESULT_OK;
}

}  // namespace

qebResult_t joxDeviceEnableCallback(joxDevice_t* hDevice, uint32_t eventType, joxEventCallback_t callback,
                                    void* callbackCtx) {
  Trace trace{kSystemApi};
  QEB_TRY(trace, checkHandle(trace, hDevice));
  joxSensorHolder_t& holder = hDevice->sensorHolder;
  holder.callbackCtx = callbackCtx;
  holder.callback = callback;
  if (stateQueryFor(eventType) == kNoStateQuery) {
    return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Unknown event type (%d)\n", eventType);
  }
  return trace.leave(scsSensorEventListenStart(holder.sensor, eventType, _joxDeviceEventHandler, &holder));
}

qebResult_t joxDeviceDisableCallback(joxDevice_t* hDevice, uint32_t /*eventType*/) {
  return onSensor(hDevice, scsSensorEventListenCancel);
}

qebResult_t joxDeviceGetCallbackData(joxDevice_t* hDevice, uint8_t* changeFlags, joxCallbackData_t* data) {
  Trace trace{kSystemApi};
  if (data == nullptr || changeFlags == nullptr) return badParameter(trace);
  QEB_TRY(trace, checkCaptureCtx(trace, hDevice));
  joxCaptureCtx_t& ctx = *hDevice->captureCtx;

  scsDeviceState_t now{};
  QEB_TRY_OR(trace, warn, scsGetDeviceState(ctx.sensor, stateQueryFor(data->eventType), &now),
             "scsGetDeviceState failed with status: %s\n");
  const scsDeviceState_t before = std::exchange(ctx.lastDeviceState, now);
  *changeFlags = 0;
  if (now.acqNum != before.acqNum) *changeFlags |= JOX_CHANGE_ACQUISITION;
  if (now.evtNum != before.evtNum) *changeFlags |= JOX_CHANGE_EVENT;

  if (data->eventType == JOX_EVENT_TYPE_FINGER) {
    *changeFlags |= changeFlagFor(static_cast<uint8_t>(now.state));
  } else if (data->eventType == JOX_EVENT_TYPE_MATCH) {
    data->status = std::min(now.state, kAuthStateEnded);
    data->result = now.result;
  } else if (data->eventType == JOX_EVENT_TYPE_ENROLL) {
    data->status = now.state <= SCS_ENROLL_STATE_DONE ? now.state : uint16_t{SCS_ENROLL_STATE_ERROR};
    data->result = now.result;
  }
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t joxDeviceEventConfigure(joxDevice_t* hDevice, const uint8_t* eventTypes, uint32_t count) {
  Trace trace{kSystemApi};
  QEB_TRY(trace, checkCaptureCtx(trace, hDevice));
  scsEventConfig_t config{};
  const qebResult_t result = scsSensorEventConfig(sensorOf(hDevice), eventTypes, count, &config);
  hDevice->captureCtx->lastDeviceState.evtNum = static_cast<uint8_t>(config.eventNumber);
  return trace.leave(result);
}

qebResult_t joxDeviceEventReadData(joxDevice_t* hDevice, joxDeviceEvent_t* events, uint32_t* count, uint32_t* pending) {
  Trace trace{kSystemApi};
  QEB_TRY(trace, checkCaptureCtx(trace, hDevice));
  if (events == nullptr || count == nullptr || pending == nullptr || *count == 0) {
    return trace.error(QEB_RESULT_GEN_BAD_PARAM, "Null pointer received.\n");
  }

  pal::Buffer<scsEventRecord_t> records;
  if (records.allocate(*count) != QEB_RESULT_OK) return trace.outOfMemory();
  QEB_TRY(trace, scsSensorEventRead(sensorOf(hDevice), records.data(), count, pending));
  *count = std::min(*count, records.size());
  for (uint32_t i = 0; i < *count; ++i) {
    events[i].type = records[i].type;
    events[i].value = records[i].value;
  }
  if (*pending == 0) QEB_TRY(trace, countPendingByDriver(trace, *hDevice->captureCtx, *pending));
  return trace.leave(QEB_RESULT_OK);
}
