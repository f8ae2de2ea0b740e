#include "scs/protocol/scsSystemCommands.h"

#include <algorithm>

#include "scs/device/scsIdentity.h"
#include "scs/device/scsPatch.h"
#include "scs/protocol/scsCodec.h"
#include "scs/protocol/scsFwV4.h"
#include "scs/security/scsTLS.h"

using namespace scs;
using namespace scs::field;

namespace {

constexpr uint32_t kVersionPayloadSize = 36;
constexpr uint32_t kStartInfoPayloadSize = 14 + 4 * SCS_RESET_NV_INFO_WORDS;
constexpr uint16_t kLowestResetType = 2;
constexpr uint32_t kIdleTimerOn = 1000;

struct RegisterAccess {
  uint32_t address;
  uint8_t size;
  uint32_t value;
};

struct StartInfoOutputs {
  uint8_t* pStartType;
  uint8_t* pResetType;
  uint32_t* pStartStatus;
  uint32_t* pSanityPanic;
  uint32_t* pSanityCode;
  uint32_t* pResetNvInfo;
};

scsFwVersion_t readVersion(pal::ByteReader& in) {
  scsFwVersion_t version{};
  version.buildTime = in.u32();
  version.buildNumber = in.u32();
  version.major = in.u8();
  version.minor = in.u8();
  version.target = in.u8();
  version.productType = in.u8();
  version.reserved12 = in.u8();
  version.formalRelease = in.u8();
  version.reserved14 = in.u8();
  version.patchLevel = in.u8();
  in.copyTo(version.serialNumber);
  version.reserved22 = in.u8();
  version.flags = in.u8();
  in.skip(8);
  version.otpRomLevel = in.u16();
  in.skip(1);
  version.securityState = in.u8();
  return version;
}

bool mayHoldPatch(const scsSensorDevice_t& device) {
  const auto& cache = device.pPatchInfoCache;
  if (cache && (cache->phaseMask != 0 || cache->level != 0)) return true;
  return device.pFwVersion && device.pFwVersion->patchLevel != 0;
}

}  // namespace

// ---- Version and reset

qebResult_t scsSensorGetVersion(scsSensor_t* hSensor, scsFwVersion_t* pVersion) {
  Command command{hSensor};
  command.require(pVersion != nullptr, "Invalid version handle\n");
  return command.run(SCS_CMD_GET_VERSION, nullptr, pVersion);
}

qebResult_t scsSensorSendGetVersion_V4(scsSensor_t* hSensor, scsCmdBlock_t* pCmd, uint32_t scsIndex) {
  return Request{hSensor, pCmd, scsIndex}.send();
}

qebResult_t scsSensorGetVersionCB(scsReplyData_t* pReplyData, qebResult_t result, scsCmdUserData_t* pUserData) {
  Reply reply{pReplyData, result, pUserData};
  if (reply.holds(kVersionPayloadSize)) reply.outputs<scsFwVersion_t>() = readVersion(reply);
  return reply.finish();
}

qebResult_t scsSensorReset(scsSensor_t* hSensor, uint16_t resetType) {
  Command command{hSensor};
  QEB_CHECK(command.run(SCS_CMD_RESET, &resetType));
  if (scsSensorIsPellory(hSensor) != 1) return QEB_RESULT_OK;

  // The restart has ended the sensor's side of the session.
  const DeviceRef device{hSensor};
  if (device) scsTLSSuspendSession(device.get(), 0);
  return command.leave(device.error());
}

qebResult_t scsSensorSendReset_V4(scsSensor_t* hSensor, scsCmdBlock_t* pCmd, uint32_t scsIndex) {
  Request request{hSensor, pCmd, scsIndex};
  return request.send({u16(std::max(request.params<uint16_t>(), kLowestResetType))});
}

// ---- Patches

qebResult_t scsSensorDownloadPatch(scsSensor_t* hSensor, uint16_t /*reserved*/, const qebBlobData_s* pPatch) {
  Command command{hSensor};
  command.require(pPatch != nullptr && pPatch->pData != nullptr, "Patch data is NULL\n");
  QEB_CHECK(command.run(SCS_CMD_PATCH, pPatch));

  // The patch loader overwrites this. After any other caller, its next load must not take the patch for its own.
  if (const auto& cache = command.device().pPatchInfoCache) cache->phaseMask = SCS_PATCH_PHASE_UNKNOWN;
  return QEB_RESULT_OK;
}

qebResult_t scsSensorSendDownloadPatch_V4(scsSensor_t* hSensor, scsCmdBlock_t* pCmd, uint32_t scsIndex) {
  Request request{hSensor, pCmd, scsIndex};
  return request.send({bytes(pal::bytesOf(request.params<qebBlobData_s>()))});
}

qebResult_t scsSensorDownloadPatchCB(scsReplyData_t* pReplyData, qebResult_t result, scsCmdUserData_t* pUserData) {
  return Reply{pReplyData, result, pUserData}.finish();
}

qebResult_t scsSensorUnloadPatch(scsSensor_t* hSensor) {
  Command command{hSensor};
  const qebResult_t result = command.run(SCS_CMD_UNLOAD_PATCH);
  if (command.answered()) scsSensorClearPatchInfoCache(hSensor);
  return result;
}

qebResult_t scsSensorSendUnloadPatch_V4(scsSensor_t* hSensor, scsCmdBlock_t* pCmd, uint32_t scsIndex) {
  Request request{hSensor, pCmd, scsIndex};
  QEB_CHECK(request.validate());
  if (mayHoldPatch(*hSensor->pSensorDevice)) return request.send();
  pCmd->callback(nullptr, QEB_RESULT_OK, pCmd->pUserData);
  return request.leave(QEB_RESULT_OK);
}

qebResult_t scs::unloadPatchAfter(scsSensor_t* hSensor, qebResult_t operation) {
  const qebResult_t unload = unloadPatch(hSensor);
  if (unload == QEB_RESULT_OK) return operation;
  pal::Log{kSystemCommands}.warn("scsSensorUnloadPatch failed with return value %s\n", DbgQebResult(unload));
  return operation != QEB_RESULT_OK ? operation : unload;
}

qebResult_t scsSensorDownloadBootLoaderPatch(scsSensor_t* hSensor, const qebBlobData_s* pRecord) {
  Command command{hSensor};
  command.require(pRecord != nullptr && pRecord->pData != nullptr, "Patch data is NULL\n");
  return command.run(SCS_CMD_BOOTLDR_PATCH, pRecord);
}

qebResult_t scsSensorSendDownloadBootLoaderPatch_V4(scsSensor_t* hSensor, scsCmdBlock_t* pCmd, uint32_t scsIndex) {
  Request request{hSensor, pCmd, scsIndex};
  return request.send({bytes(pal::bytesOf(request.params<qebBlobData_s>()))});
}

qebResult_t scsSensorDownloadBootLoaderPatchCB(scsReplyData_t* pReplyData, qebResult_t result,
                                               scsCmdUserData_t* pUserData) {
  return Reply{pReplyData, result, pUserData}.finish();
}

// ---- Registers

qebResult_t scsSensorPeek(scsSensor_t* hSensor, uint32_t address, uint8_t size, uint32_t* pValue) {
  Command command{hSensor};
  command.require(pValue != nullptr, "Invalid value handle\n");
  const RegisterAccess access{address, size};
  return command.run(SCS_CMD_PEEK, &access, pValue);
}

qebResult_t scsSensorSendPeek_V4(scsSensor_t* hSensor, scsCmdBlock_t* pCmd, uint32_t scsIndex) {
  Request request{hSensor, pCmd, scsIndex};
  const auto& access = request.params<RegisterAccess>();
  return request.send({u32(access.address), u8(access.size)});
}

qebResult_t scsSensorPeekCB(scsReplyData_t* pReplyData, qebResult_t result, scsCmdUserData_t* pUserData) {
  Reply reply{pReplyData, result, pUserData, kSystemGeneral};
  if (reply.holds(4)) reply.outputs<uint32_t>() = reply.u32();
  return reply.finish();
}

qebResult_t scsSensorPoke(scsSensor_t* hSensor, uint32_t address, uint32_t value, uint8_t size) {
  const RegisterAccess access{address, size, value};
  return Command{hSensor}.run(SCS_CMD_POKE, &access);
}

qebResult_t scsSensorSendPoke_V4(scsSensor_t* hSensor, scsCmdBlock_t* pCmd, uint32_t scsIndex) {
  Request request{hSensor, pCmd, scsIndex};
  const auto& access = request.params<RegisterAccess>();
  return request.send({u32(access.address), u32(access.value), u8(access.size)});
}

qebResult_t scsSensorSendGPIO_V4(scsSensor_t* hSensor, scsCmdBlock_t* pCmd, uint32_t scsIndex) {
  Request request{hSensor, pCmd, scsIndex};
  std::array<uint8_t, sizeof(scsGpioParams_t)> words;
  pal::ByteWriter out{words};
  for (const uint32_t word : request.params<scsGpioParams_t>().words) out.u32(word);
  return request.send({bytes(words)});
}

// ---- Start information and the idle timer

qebResult_t scsSensorGetStartInfo(scsSensor_t* hSensor, uint8_t* pStartType, uint8_t* pResetType,
                                  uint32_t* pStartStatus, uint32_t* pSanityPanic, uint32_t* pSanityCode,
                                  uint32_t* pResetNvInfo) {
  Command command{hSensor};
  command.require(pStartType != nullptr, "Invalid start type pointer\n");
  command.require(pResetType != nullptr, "Invalid reset type pointer\n");
  command.require(pStartStatus != nullptr, "Invalid start status pointer\n");
  command.require(pSanityPanic != nullptr, "Invalid sanity panicpointer\n");
  command.require(pSanityCode != nullptr, "Invalid sanity code pointer\n");
  command.require(pResetNvInfo != nullptr, "Invalid reset nv info pointer\n");
  StartInfoOutputs outputs{pStartType, pResetType, pStartStatus, pSanityPanic, pSanityCode, pResetNvInfo};
  return command.run(SCS_CMD_GET_STARTINFO, nullptr, &outputs);
}

qebResult_t scsSensorSendGetStartInfo_V4(scsSensor_t* hSensor, scsCmdBlock_t* pCmd, uint32_t scsIndex) {
  return Request{hSensor, pCmd, scsIndex}.send();
}

qebResult_t scsSensorGetStartInfoCB(scsReplyData_t* pReplyData, qebResult_t result, scsCmdUserData_t* pUserData) {
  Reply reply{pReplyData, result, pUserData, kSystemGeneral};
  if (!reply.holds(kStartInfoPayloadSize)) return reply.finish();

  const auto& outputs = reply.outputs<StartInfoOutputs>();
  *outputs.pStartType = reply.u8();
  *outputs.pResetType = reply.u8();
  *outputs.pStartStatus = reply.u32();
  *outputs.pSanityPanic = reply.u32();
  *outputs.pSanityCode = reply.u32();
  for (uint32_t& word : std::span{outputs.pResetNvInfo, SCS_RESET_NV_INFO_WORDS}) word = reply.u32();
  return reply.finish();
}

qebResult_t scsSensorSetIdleTimer(scsSensor_t* hSensor, uint32_t enable) {
  const uint32_t idleValue = enable == 1 ? kIdleTimerOn : 0;
  return Command{hSensor, kSystemGeneral}.run(SCS_CMD_TIDLE_SET, &idleValue);
}

qebResult_t scsSensorSetIdleTimer_V4(scsSensor_t* hSensor, scsCmdBlock_t* pCmd, uint32_t scsIndex) {
  Request request{hSensor, pCmd, scsIndex};
  return request.send({u16(request.params<uint32_t>())});
}

qebResult_t scsSensorSetIdleTimerCB(scsReplyData_t* pReplyData, qebResult_t result, scsCmdUserData_t* pUserData) {
  return Reply{pReplyData, result, pUserData}.finish();
}
