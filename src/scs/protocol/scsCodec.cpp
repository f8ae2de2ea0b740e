#include "scs/protocol/scsCodec.h"

#include "scs/device/scsPatch.h"
#include "scs/protocol/scsSystemCommands.h"
#include "scs/security/scsTLS.h"

namespace scs {
namespace {

qebResult_t loadFlashPatch(scsSensor_t* hSensor) {
  const DeviceRef device{hSensor};
  if (!device) return device.error();
  return scsSensorLoadPatch(hSensor, device->pPatchConfigList, SCS_PATCH_PHASE_FLASH, 0, nullptr);
}

void writeField(pal::ByteWriter& out, const Field& field) {
  if (field.kind == Field::kBytes) {
    out.bytes({field.data, field.size});
  } else if (field.kind == Field::kZeros) {
    out.zeros(field.size);
  } else {
    for (uint32_t i = 0; i < field.size; ++i) out.u8(field.number >> 8 * i);
  }
}

pal::MutableBytes payloadOf(const scsReplyData_t* pReplyData) {
  if (pReplyData == nullptr) return {};
  return pal::bytesOf(qebBlobData_s{pReplyData->payloadLen, pReplyData->pData});
}

}  // namespace

void Command::require(bool condition, const char* warning) {
  if (refusal_ == QEB_RESULT_OK && !condition) refusal_ = warn(QEB_RESULT_GEN_BAD_PARAM, warning);
}

qebResult_t Command::run(scsCmdIndex_t slot, const void* pParams, void* pOutputs) {
  answered_ = false;
  QEB_TRY(*this, refusal_);

  // Nothing waits for the event: the callback has run, or never will, by the time the dispatch returns.
  const pal::Event event{palEventAlloc(0, 0, nullptr)};
  if (!event) return warn(QEB_RESULT_SYS_ERROR, "Unable to allocate callback event\n");

  scsCmdUserData_t userData{QEB_RESULT_SENSOR_MALFUNCTION, event.get(), pOutputs};
  scsCmdBlock_t block{slot, commandSpec(slot).callback, &userData, pParams};
  QEB_TRY(*this, scsSensorSendCommand(hSensor_, &block));
  answered_ = true;
  return leave(userData.result);
}

qebResult_t Command::runWithFlashPatch(scsCmdIndex_t slot, const void* pParams, void* pOutputs) {
  if (refusal_ == QEB_RESULT_OK) refusal_ = loadFlashPatch(hSensor_);
  return leave(unloadPatchAfter(hSensor_, run(slot, pParams, pOutputs)));
}

qebResult_t Request::validate() {
  const qebResult_t result = scsSensorValidate(hSensor_);
  return result == QEB_RESULT_OK ? result : warn(result, "Invalid pSensor \n");
}

qebResult_t Request::send(std::initializer_list<Field> fields, uint32_t extraPayload) {
  QEB_CHECK(validate());
  if (spec_.encoder == nullptr) return leave(QEB_RESULT_GEN_NOT_IMPLEMENTED);

  uint64_t length = sizeof(qebFwCmdId_t);
  for (const Field& field : fields) {
    if (field.kind == Field::kBytes && field.data == nullptr && field.size != 0) {
      return warn(QEB_RESULT_GEN_BAD_PARAM, "Request data is NULL\n");
    }
    length += field.size;
  }
  const uint64_t replySize = uint64_t{kStatusSize} + spec_.replyPayload + extraPayload;
  constexpr uint32_t kLongest = UINT32_MAX - SCS_TLS_RECORD_OVERHEAD;
  if (length > kLongest || replySize > kLongest) return warn(QEB_RESULT_GEN_BAD_PARAM, "Command is too long\n");

  const auto size = static_cast<uint32_t>(length);
  uint8_t* pRequest = scsSensorCommandAlloc_V4(spec_.id, size);
  if (pRequest == nullptr) return leave(spec_.outOfMemory);
  pal::ByteWriter out{{pRequest, size}};
  out.seek(sizeof(qebFwCmdId_t));
  for (const Field& field : fields) writeField(out, field);

  return leave(scsSend(hSensor_->pSensorDevice, pRequest, size, static_cast<uint32_t>(replySize), block_.callback,
                       block_.pUserData));
}

Reply::Reply(scsReplyData_t* pReplyData, qebResult_t result, scsCmdUserData_t* pUserData,
             const pal::TraceSystem& system, const char* function)
    : ByteReader{payloadOf(pReplyData)},
      trace{system, function},
      pReplyData_{pReplyData},
      result_{result},
      pUserData_{pUserData} {
  if (result != QEB_RESULT_OK || pUserData == nullptr) fail();
}

bool Reply::fill(qebBlobData_s& blob, uint32_t count) {
  const pal::MutableBytes buffer = pal::bytesOf(blob);
  if (count > buffer.size()) fail();
  if (holds(count)) blob.length = pal::copyBytes(buffer, bytes(count));
  return ok();
}

qebResult_t Reply::handOut(pal::Bytes data, qebBlobData_s& blob) {
  pal::Buffer<> copy;
  if (copy.assign(data) != QEB_RESULT_OK) return trace.outOfMemory(QEB_RESULT_GEN_INVALID);
  blob = copy.releaseBlob();
  return QEB_RESULT_OK;
}

void Reply::wipe() {
  const pal::MutableBytes payload = payloadOf(pReplyData_);
  if (!payload.empty()) pal::wipe(payload.data(), payload.size());
}

qebResult_t Reply::finish(qebResult_t outcome) {
  if (pUserData_ == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid pUserData\n");
  if (result_ == QEB_RESULT_OK) result_ = ok() ? outcome : reportMalformed();
  pUserData_->result = result_;
  palEventSet(pUserData_->hEvent);
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t Reply::finishWithCountedBytes() {
  const uint16_t count = u16();
  if (ok()) fill(outputs<qebBlobData_s>(), count);
  return finish();
}

qebResult_t Reply::reportMalformed() {
  if (pReplyData_ == nullptr) {
    trace.warn("Invalid pReplyData\n");
  } else if (pReplyData_->pData == nullptr) {
    trace.warn("Invalid pData\n");
  } else {
    trace.warn("Malformed reply of %u bytes\n", pReplyData_->payloadLen);
  }
  return QEB_RESULT_SENSOR_MALFUNCTION;
}

}  // namespace scs
