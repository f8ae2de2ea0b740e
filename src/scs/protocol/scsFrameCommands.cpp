#include "scs/protocol/scsFrameCommands.h"

#include <algorithm>

#include "pal/os/palSettings.h"
#include "scs/protocol/scsCodec.h"
#include "scs/protocol/scsFwV4.h"

using namespace scs;
using namespace scs::field;

namespace {

constexpr pal::Setting kUseWof{pal::kKeyCapture, "useWof", 1};

// The two bytes that end a FRAME_READ or FRAME_STATE_GET request and choose what the reply holds.
constexpr Field kSelectFrame = u16(0x0003);
constexpr Field kSelectDimension = u16(0x0702);
constexpr Field kSelectLnaBaseline = u16(0x0202);

constexpr uint32_t kWholeFrame = 0xFFFF;
constexpr uint32_t kStateHeaderSize = 12;
constexpr uint16_t kStreamEnded = 0x1;
constexpr uint16_t kStreamFrameEnded = 0x2;

struct Acquisition {
  uint32_t flags;
  uint32_t mode;
  uint16_t value;
};

struct FrameChoice {
  uint16_t frameNumber;
  uint32_t capacity;
};

struct FrameOutputs {
  qebBlobData_s* pFrame;
  uint32_t* pFlags;
  uint16_t* pFrameIndex;
};

struct StreamOutputs {
  qebBlobData_s* pFrame;
  uint32_t* pEndOfFrame;
  uint32_t* pEndOfStream;
  uint16_t* pFrameNumber;
  uint32_t* pDataLost;
};

void requireBuffer(Command& command, const qebBlobData_s* pBlob) {
  command.require(pBlob != nullptr && (pBlob->pData != nullptr || pBlob->length == 0), "Invalid data buffer\n");
}

qebResult_t readFpData(Command& command, scsCmdIndex_t slot, qebBlobData_s* pFpData) {
  requireBuffer(command, pFpData);
  return command.run(slot, pFpData, pFpData);
}

qebResult_t sendFpDataCount(Request& request) {
  const uint32_t count = request.params<qebBlobData_s>().length;
  return request.send({u32(count)}, count);
}

// The firmware may leave out the count when it has no data, and may count more than it sends.
qebResult_t takeFpData(Reply& reply) {
  if (reply.ok()) {
    const uint32_t announced = reply.remaining() >= 4 ? reply.u32() : 0;
    reply.fill(reply.outputs<qebBlobData_s>(), std::min(announced, reply.remaining()));
  }
  reply.wipe();
  return reply.finish();
}

}  // namespace

// ---- Lines

qebResult_t scsSensorAbortFingerprint(scsSensor_t* hSensor) { return Command{hSensor}.run(SCS_CMD_STOP_PRINT); }

qebResult_t scsSensorSendAbortFingerprint_V4(scsSensor_t* hSensor, scsCmdBlock_t* pCmd, uint32_t scsIndex) {
  return Request{hSensor, pCmd, scsIndex}.send();
}

qebResult_t scsSensorAbortFingerprintCB(scsReplyData_t* pReplyData, qebResult_t result, scsCmdUserData_t* pUserData) {
  return Reply{pReplyData, result, pUserData}.finish();
}

qebResult_t scsSensorFlushFpData(scsSensor_t* hSensor) { return Command{hSensor}.run(SCS_CMD_FLUSH_FPDATA); }

qebResult_t scsSensorSendFlushFPData_v4(scsSensor_t* hSensor, scsCmdBlock_t* pCmd, uint32_t scsIndex) {
  return Request{hSensor, pCmd, scsIndex}.send();
}

qebResult_t scsSensorReadFpData(scsSensor_t* hSensor, qebBlobData_s* pFpData) {
  Command command{hSensor};
  return readFpData(command, SCS_CMD_READ_FPDATA, pFpData);
}

qebResult_t scsSensorSendReadFpData_V4(scsSensor_t* hSensor, scsCmdBlock_t* pCmd, uint32_t scsIndex) {
  Request request{hSensor, pCmd, scsIndex};
  return sendFpDataCount(request);
}

qebResult_t scsSensorReadFpDataCB(scsReplyData_t* pReplyData, qebResult_t result, scsCmdUserData_t* pUserData) {
  Reply reply{pReplyData, result, pUserData};
  return takeFpData(reply);
}

qebResult_t scsSensorReadLineAvgRawFpData(scsSensor_t* hSensor, qebBlobData_s* pFpData) {
  Command command{hSensor};
  return readFpData(command, SCS_CMD_READ_RAW_FPDATA, pFpData);
}

qebResult_t scsSensorSendReadLineAvgRawFpData_V4(scsSensor_t* hSensor, scsCmdBlock_t* pCmd, uint32_t scsIndex) {
  Request request{hSensor, pCmd, scsIndex};
  return sendFpDataCount(request);
}

qebResult_t scsSensorReadLineAvgRawFpDataCB(scsReplyData_t* pReplyData, qebResult_t result,
                                            scsCmdUserData_t* pUserData) {
  Reply reply{pReplyData, result, pUserData};
  return takeFpData(reply);
}

// ---- The state of an area sensor

qebResult_t scsSensorFrameDimensionGet(scsSensor_t* hSensor, scsFrameDimension_t* pDimension) {
  Command command{hSensor};
  command.require(pDimension != nullptr, "Invalid dimension pointer\n");
  return command.run(SCS_CMD_FRAME_DIMENSION_GET, nullptr, pDimension);
}

qebResult_t scsSensorSendFrameDimensionGet_V4(scsSensor_t* hSensor, scsCmdBlock_t* pCmd, uint32_t scsIndex) {
  Request request{hSensor, pCmd, scsIndex};
  return request.send({zeros(6), kSelectDimension});
}

qebResult_t scsSensorFrameDimensionGetCB(scsReplyData_t* pReplyData, qebResult_t result, scsCmdUserData_t* pUserData) {
  Reply reply{pReplyData, result, pUserData};
  reply.skip(kStateHeaderSize);
  if (!reply.holds(sizeof(scsFrameDimension_t))) return reply.finish();

  // In the order of the wire, which is not the record's.
  auto& dimension = reply.outputs<scsFrameDimension_t>();
  dimension.bitsPerPixel = reply.u16();
  dimension.lineCount = reply.u16();
  dimension.frameHeaderLength = reply.u16();
  dimension.firstLine = reply.u16();
  dimension.activeLineCount = reply.u16();
  dimension.pixelsPerLine = reply.u16();
  dimension.lineHeaderLength = reply.u16();
  dimension.firstPixel = reply.u16();
  dimension.activePixelCount = reply.u16();
  return reply.finish();
}

qebResult_t scsSensorLnaBlGet(scsSensor_t* hSensor, qebBlobData_s* pBaseline) {
  Command command{hSensor};
  command.require(pBaseline != nullptr, "Invalid LNA baseline pointer\n");
  return command.run(SCS_CMD_LNA_BASELINE_GET, nullptr, pBaseline);
}

qebResult_t scsSensorSendLnaBlGet_V4(scsSensor_t* hSensor, scsCmdBlock_t* pCmd, uint32_t scsIndex) {
  Request request{hSensor, pCmd, scsIndex};
  return request.send({zeros(6), kSelectLnaBaseline});
}

qebResult_t scsSensorLnaBlGetCB(scsReplyData_t* pReplyData, qebResult_t result, scsCmdUserData_t* pUserData) {
  Reply reply{pReplyData, result, pUserData};
  if (!reply.ok()) return reply.finish();

  auto& baseline = reply.outputs<qebBlobData_s>();
  baseline = {};
  if (reply.remaining() <= kStateHeaderSize) return reply.finish();
  reply.skip(kStateHeaderSize);
  return reply.finish(reply.handOut(reply.rest(), baseline));
}

// ---- Frames

qebResult_t scsSensorFrameAcquire(scsSensor_t* hSensor, uint32_t flags, uint32_t mode, uint16_t value) {
  Command command{hSensor};
  QEB_CHECK(command.failure());
  command.device().frameNumber = 0;
  const Acquisition acquisition{flags, mode, value};
  return command.run(SCS_CMD_FRAME_ACQ, &acquisition);
}

qebResult_t scsSensorSendFrameAcquire_V4(scsSensor_t* hSensor, scsCmdBlock_t* pCmd, uint32_t scsIndex) {
  Request request{hSensor, pCmd, scsIndex};
  const auto& [flags, mode, value] = request.params<Acquisition>();
  if ((flags & SCS_FRAME_ACQ_LNA_BASELINE) != 0) return request.send({u32(SCS_FRAME_ACQ_LNA_BASELINE), u32(value)});

  constexpr Field kScanSettings = u32(0x08000001);
  const bool selects = mode == SCS_FRAME_MODE_SELECTED;
  const bool waits = selects || mode == SCS_FRAME_MODE_ON_FINGER;
  const bool sleeps = selects || (waits && kUseWof.read() == 1);
  return request.send(
      {u32(flags & SCS_FRAME_ACQ_CONTINUOUS), u32(value), kScanSettings, u8(waits), u8(sleeps), u8(selects), zeros(1)});
}

qebResult_t scsSensorFrameAcquireCB(scsReplyData_t* pReplyData, qebResult_t result, scsCmdUserData_t* pUserData) {
  return Reply{pReplyData, result, pUserData}.finish();
}

qebResult_t scsSensorFrameRead(scsSensor_t* hSensor, qebBlobData_s* pFrame, uint32_t* pFlags, uint16_t* pFrameIndex) {
  Command command{hSensor};
  command.require(pFlags != nullptr, "Invalid flags pointer\n");
  command.require(pFrameIndex != nullptr, "Invalid frame index pointer\n");
  requireBuffer(command, pFrame);
  QEB_CHECK(command.failure());

  const FrameChoice choice{command.device().frameNumber, pFrame->length};
  FrameOutputs outputs{pFrame, pFlags, pFrameIndex};
  QEB_CHECK(command.run(SCS_CMD_FRAME_READ, &choice, &outputs));
  ++command.device().frameNumber;
  return QEB_RESULT_OK;
}

qebResult_t scsSensorSendFrameRead_V4(scsSensor_t* hSensor, scsCmdBlock_t* pCmd, uint32_t scsIndex) {
  Request request{hSensor, pCmd, scsIndex};
  const auto& choice = request.params<FrameChoice>();
  return request.send({u16(choice.frameNumber), zeros(2), u16(kWholeFrame), kSelectFrame}, choice.capacity);
}

qebResult_t scsSensorFrameReadCB(scsReplyData_t* pReplyData, qebResult_t result, scsCmdUserData_t* pUserData) {
  Reply reply{pReplyData, result, pUserData};
  const uint16_t flags = reply.u16();
  reply.skip(2);
  const uint16_t frameIndex = reply.u16();
  reply.skip(2);
  if (!reply.ok()) return reply.finish();

  const auto& outputs = reply.outputs<FrameOutputs>();
  if (reply.fill(*outputs.pFrame, reply.remaining())) {
    *outputs.pFlags = flags & SCS_FRAME_FLAG_LAST;
    *outputs.pFrameIndex = frameIndex;
  }
  return reply.finish();
}

qebResult_t scsSensorFrameStream(scsSensor_t* hSensor, qebBlobData_s* pFrame, uint32_t* pEndOfFrame,
                                 uint32_t* pEndOfStream, uint16_t* pFrameNumber, uint32_t* pDataLost) {
  Command command{hSensor};
  command.require(pEndOfFrame != nullptr, "Invalid EOF pointer\n");
  command.require(pEndOfStream != nullptr, "Invalid EOS pointer\n");
  command.require(pFrameNumber != nullptr, "Invalid frame num pointer\n");
  command.require(pDataLost != nullptr, "Invalid data lost pointer\n");
  requireBuffer(command, pFrame);

  StreamOutputs outputs{pFrame, pEndOfFrame, pEndOfStream, pFrameNumber, pDataLost};
  QEB_CHECK(command.run(SCS_CMD_FRAME_STREAM, pFrame, &outputs));
  if (*pEndOfFrame != 0) ++command.device().frameNumber;
  return QEB_RESULT_OK;
}

qebResult_t scsSensorSendFrameStream_V4(scsSensor_t* hSensor, scsCmdBlock_t* pCmd, uint32_t scsIndex) {
  Request request{hSensor, pCmd, scsIndex};
  const auto count = static_cast<uint16_t>(request.params<qebBlobData_s>().length);
  return request.send({u16(count)}, count);
}

qebResult_t scsSensorFrameStreamCB(scsReplyData_t* pReplyData, qebResult_t result, scsCmdUserData_t* pUserData) {
  Reply reply{pReplyData, result, pUserData};
  const uint32_t dataLost = reply.u32();
  reply.skip(4);
  const uint16_t flags = reply.u16();
  const uint16_t frameNumber = reply.u16();
  if (!reply.ok()) return reply.finish();

  const auto& outputs = reply.outputs<StreamOutputs>();
  if (reply.fill(*outputs.pFrame, reply.remaining())) {
    *outputs.pEndOfFrame = (flags & kStreamFrameEnded) != 0;
    *outputs.pEndOfStream = (flags & kStreamEnded) != 0;
    *outputs.pFrameNumber = frameNumber;
    *outputs.pDataLost = dataLost;
  }
  return reply.finish();
}

qebResult_t scsSensorFrameFinish(scsSensor_t* hSensor) { return Command{hSensor}.run(SCS_CMD_FRAME_FINISH); }

qebResult_t scsSensorSendFrameFinish_V4(scsSensor_t* hSensor, scsCmdBlock_t* pCmd, uint32_t scsIndex) {
  return Request{hSensor, pCmd, scsIndex}.send();
}

qebResult_t scsSensorFrameFinishCB(scsReplyData_t* pReplyData, qebResult_t result, scsCmdUserData_t* pUserData) {
  return Reply{pReplyData, result, pUserData}.finish();
}
