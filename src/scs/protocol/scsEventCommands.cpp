#include "scs/protocol/scsEventCommands.h"

#include <tuple>

#include "scs/protocol/scsCodec.h"
#include "scs/protocol/scsFwV4.h"

using namespace scs;
using namespace scs::field;

namespace {

constexpr uint32_t kFingerStatusPayloadSize = 5;
constexpr uint32_t kEventConfigPayloadSize = 64;
constexpr uint32_t kEventRecordSize = 12;
constexpr uint32_t kStopReporting = 4;
constexpr uint32_t kIfsStatsSize = 304;

struct EventTypes {
  const uint8_t* pTypes;
  uint32_t count;
};

struct EventRange {
  uint16_t first;
  uint16_t maximum;
};

struct EventOutputs {
  std::span<scsEventRecord_t> events;
  uint32_t* pCount;
  uint32_t* pPending;
};

// The statistics of the two frames have the same fields and different texts.
struct VarianceFormats {
  const char* title;
  const char* summary;
  const char* row;
};

constexpr VarianceFormats kVarianceFormats[] = {
    {"Line variance stats for the previous frame:\n",
     "thresh=%d, margin=%d, totalLines=%d, aboveAvgCount=%d, belowAvgCount=%d, avgVariance=%d\n",
     "0x%04X 0x%04X 0x%04X 0x%04X 0x%04X 0x%04X 0x%04X 0x%04X\n"},
    {"Line variance stats for the last selected frame:\n",
     "Thresh = %d, Margin= %d, TotalLines = %d, AboveAvgCount = %d, BelowAvgCountt = %d, AvgVar = %d\n",
     "0x%04X 0x%08X 0x%04X 0x%04X 0x%04X 0x%04X 0x%04X 0x%04X\n"},
};

// Writes a status line of the reply's next `Count` 16-bit words.
template <size_t Count>
void logWords(Reply& reply, const char* format) {
  std::array<uint16_t, Count> words;
  for (uint16_t& word : words) word = reply.u16();
  std::apply([&](auto... values) { reply.trace.status(format, values...); }, words);
}

void logIfsStats(Reply& reply) {
  const pal::Log& log = reply.trace;
  log.status("Dumping IFS stats ...\n");
  logWords<4>(reply, "framesCaptured=%d, frameWhenFirstSettled=%d, framesSelectedCount=%d, framesBestCount=%d\n");

  const uint16_t rows = reply.u16();
  const uint16_t columns = reply.u16();
  const uint8_t headerLength = reply.u8();
  const uint8_t selectStatus = reply.u8();
  const uint8_t lastSettledFrame = reply.u8();
  reply.skip(1);
  log.status("frameRows=%d, frameCols=%d, headerLen=%d, frameSelectStatus=%d, lastSettledFrame=%d\n", rows, columns,
             headerLength, selectStatus, lastSettledFrame);

  for (const VarianceFormats& formats : kVarianceFormats) {
    log.status(formats.title);
    logWords<6>(reply, formats.summary);
    log.status("lineVariance[64]={\n");
    for (int row = 0; row < 8; ++row) logWords<8>(reply, formats.row);
    log.status("}\n");
  }
  log.status("lastAvgLineDelta=%d\n", reply.u32());
  log.status("bestFrameAvgVariance=%d\n", reply.u32());
}

}  // namespace

// ---- The finger

qebResult_t scsSensorGetFingerStatus(scsSensor_t* hSensor, uint8_t* pFingerState) {
  Command command{hSensor};
  command.require(pFingerState != nullptr, "Invalid Finger State pointer\n");
  uint8_t state = SCS_FINGER_STATE_UNKNOWN;
  if (const qebResult_t result = command.run(SCS_CMD_GET_FINGER_STATUS, nullptr, &state); result != QEB_RESULT_OK) {
    if (command.answered()) command.warn(" scsSensorGetFingerStatus command failed(%d)\n", result);
    return result;
  }
  command.status("Finger State: %d\n", state);
  *pFingerState = state <= SCS_FINGER_STATE_PRESENT ? state : uint8_t{SCS_FINGER_STATE_UNKNOWN};
  return QEB_RESULT_OK;
}

qebResult_t scsSensorSendGetFingerState_V4(scsSensor_t* hSensor, scsCmdBlock_t* pCmd, uint32_t scsIndex) {
  return Request{hSensor, pCmd, scsIndex}.send();
}

qebResult_t scsSensorGetFingerStatusCB(scsReplyData_t* pReplyData, qebResult_t result, scsCmdUserData_t* pUserData) {
  Reply reply{pReplyData, result, pUserData};
  if (!reply.ok()) return reply.finish();

  auto& state = reply.outputs<uint8_t>();
  state = SCS_FINGER_STATE_UNKNOWN;
  if (reply.remaining() == kFingerStatusPayloadSize) {
    state = reply.u8();
  } else if (reply.remaining() == 0) {
    reply.trace.warn("Invalid pData\n");
  } else {
    reply.trace.warn("QEBFW_CMD_GET_FINGER_STATUS: Invalid reply length = %d\n", reply.remaining());
  }
  return reply.finish();
}

// ---- Events

qebResult_t scsSensorEventConfig(scsSensor_t* hSensor, const uint8_t* pEventTypes, uint32_t count,
                                 scsEventConfig_t* pConfig) {
  Command command{hSensor};
  command.require(pConfig != nullptr, "Invalid event config pointer\n");
  const EventTypes types{pEventTypes, count};
  QEB_CHECK(command.run(SCS_CMD_EVENT_CONFIG, &types, pConfig));
  command.device().eventNumber = pConfig->eventNumber;
  return QEB_RESULT_OK;
}

qebResult_t scsSensorSendEventConfig_V4(scsSensor_t* hSensor, scsCmdBlock_t* pCmd, uint32_t scsIndex) {
  Request request{hSensor, pCmd, scsIndex};
  const auto& [pTypes, count] = request.params<EventTypes>();
  uint32_t mask = 0;
  for (uint32_t i = 0; pTypes != nullptr && i < count; ++i) mask |= 1U << pTypes[i] % 32;
  return request.send({u32(mask), zeros(12), u32(mask), zeros(12), u32(count == 0 ? kStopReporting : 0)});
}

qebResult_t scsSensorEventConfigCB(scsReplyData_t* pReplyData, qebResult_t result, scsCmdUserData_t* pUserData) {
  Reply reply{pReplyData, result, pUserData};
  if (!reply.holds(kEventConfigPayloadSize)) return reply.finish();

  auto& config = reply.outputs<scsEventConfig_t>();
  reply.seek(32);
  config.word0 = reply.u32();
  reply.seek(52);
  config.word1 = reply.u32();
  config.word2 = reply.u32();
  config.half0 = reply.u16();
  config.eventNumber = reply.u16();
  return reply.finish();
}

qebResult_t scsSensorEventRead(scsSensor_t* hSensor, scsEventRecord_t* pEvents, uint32_t* pCount, uint32_t* pPending) {
  Command command{hSensor};
  command.require(pEvents != nullptr, "Invalid event data pointer\n");
  command.require(pCount != nullptr, "Invalid events number pointer\n");
  command.require(pPending != nullptr, "Invalid pending events number pointer\n");
  QEB_CHECK(command.failure());

  uint16_t& eventNumber = command.device().eventNumber;
  const EventRange range{eventNumber, static_cast<uint16_t>(*pCount)};
  EventOutputs outputs{{pEvents, range.maximum}, pCount, pPending};
  QEB_CHECK(command.run(SCS_CMD_EVENT_READ, &range, &outputs));
  eventNumber = static_cast<uint16_t>(eventNumber + *pCount);
  return QEB_RESULT_OK;
}

qebResult_t scsSensorSendEventRead_V4(scsSensor_t* hSensor, scsCmdBlock_t* pCmd, uint32_t scsIndex) {
  Request request{hSensor, pCmd, scsIndex};
  const auto& range = request.params<EventRange>();
  return request.send({u16(range.first), u16(range.maximum)}, range.maximum * kEventRecordSize);
}

qebResult_t scsSensorEventReadCB(scsReplyData_t* pReplyData, qebResult_t result, scsCmdUserData_t* pUserData) {
  Reply reply{pReplyData, result, pUserData};
  const uint32_t count = reply.u16();
  const uint32_t available = reply.u16();
  if (reply.ok() && count > reply.outputs<EventOutputs>().events.size()) reply.fail();
  if (!reply.holds(count * kEventRecordSize)) return reply.finish();

  const auto& outputs = reply.outputs<EventOutputs>();
  for (scsEventRecord_t& event : outputs.events.first(count)) {
    event.type = reply.u8();
    reply.skip(3);
    event.value = reply.u32();
    reply.skip(4);
  }
  *outputs.pCount = count;
  *outputs.pPending = available > count ? available - count : 0;
  return reply.finish();
}

// ---- Statistics

qebResult_t scsSensorIfsStatsGet(scsSensor_t* hSensor) { return Command{hSensor}.run(SCS_CMD_IFS_STATS_GET); }

qebResult_t scsSensorSendIfsStatsGet_V4(scsSensor_t* hSensor, scsCmdBlock_t* pCmd, uint32_t scsIndex) {
  return Request{hSensor, pCmd, scsIndex}.send();
}

qebResult_t scsSensorIfsStatsGetCB(scsReplyData_t* pReplyData, qebResult_t result, scsCmdUserData_t* pUserData) {
  Reply reply{pReplyData, result, pUserData};
  if (reply.holds(kIfsStatsSize)) logIfsStats(reply);
  if (pReplyData != nullptr && pReplyData->pData != nullptr) reply.trace.status("callback data status is %d\n", result);
  return reply.finish();
}

// ---- Navigation and the LED

qebResult_t scsSensorEnableOrDisableNavigationMode(scsSensor_t* hSensor, uint32_t enable) {
  pal::Trace trace{kSystemCommands};
  trace.status("%s\n", __func__);
  const DeviceRef device{hSensor};
  if (!device) return trace.leave(device.error());

  const auto code = enable == 1 ? QEBDRV_IOCTL_ENABLE_NAVIGATION_MODE : QEBDRV_IOCTL_DISABLE_NAVIGATION_MODE;
  QEB_TRY_OR(trace, warn, scsSensorSend(device.get(), code, nullptr, 0, nullptr, 0, nullptr, 0),
             "QEBDRV_IOCTL_NOTIFY_SET_NAVIGATION_MODE/QEBDRV_IOCTL_RESET_NAVIGATION_MODE failed: error = 0x%X\n");
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t scsSensorGetNavState(scsSensor_t* hSensor, void* pNavState) {
  Command command{hSensor};
  command.require(pNavState != nullptr, "Invalid Nav data pointer\n");
  return command.run(SCS_CMD_GET_NAV_STATUS, nullptr, pNavState);
}

qebResult_t scsSensorGetNavStateV2(scsSensor_t* hSensor, qebBlobData_s* pNavBlob) {
  Command command{hSensor};
  command.require(pNavBlob != nullptr, "Invalid Nav Blob data pointer\n");
  return command.run(SCS_CMD_GET_NAV_STATUS_V2, nullptr, pNavBlob);
}

qebResult_t scsSensorSetLED(scsSensor_t*, const void*) { return QEB_RESULT_GEN_NOT_IMPLEMENTED; }

qebResult_t scsSensorSendGetNavStatus_V4(scsSensor_t*, scsCmdBlock_t*, uint32_t) {
  return QEB_RESULT_GEN_NOT_IMPLEMENTED;
}

qebResult_t scsSensorSendGetNavStatusV2_V4(scsSensor_t*, scsCmdBlock_t*, uint32_t) {
  return QEB_RESULT_GEN_NOT_IMPLEMENTED;
}

qebResult_t scsSensorSendCmdLEDEx2_V4(scsSensor_t*, scsCmdBlock_t*, uint32_t) { return QEB_RESULT_GEN_NOT_IMPLEMENTED; }
