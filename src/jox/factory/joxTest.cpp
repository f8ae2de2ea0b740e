// Test patches, registers, raw commands and the one-time-programmable memory.
#include <jox/joxTest.h>

#include "jox/factory/rawCommand.h"
#include "pal/spi/palSensor.h"
#include "scs/device/scsPatch.h"
#include "scs/moduleData/scsModuleData.h"
#include "scs/protocol/scsSystemCommands.h"

using namespace jox;
using pal::ByteReader;
using pal::ByteWriter;
using pal::Trace;

static_assert(JOX_TEST_VERSION_SIZE == SCS_VERSION_STRING_SIZE);

namespace {

// Commands that only the module-test patch knows.
constexpr uint8_t kCmdProvision = 0x0E;
constexpr uint8_t kCmdOtpRead = 0x3B;
constexpr uint8_t kCmdOtpWrite = 0x3C;
constexpr uint8_t kCmdOtpRomTagWrite = 0x70;

constexpr uint32_t kOtpReadRequestSize = 3;
constexpr uint32_t kOtpReadHeadSize = 4;  // of the reply
constexpr uint32_t kOtpWriteHeadSize = 5;
constexpr uint32_t kTagWriteHeadSize = 5;
constexpr uint32_t kTagItemSize = 20;
constexpr uint32_t kWriteReplySize = 10;  // the status and four figures
constexpr uint32_t kTagWriteTimeoutMs = 90000;

constexpr uint32_t kTagKindInvalidate = 2;
constexpr uint32_t kTagKindChainLock = 3;
constexpr uint32_t kTagKindShift = 4;  // of tagWord0
constexpr uint32_t kTagKindMask = 0xF;
constexpr uint32_t kTagDataAlignment = 4;  // of tagHalf
constexpr uint32_t kTagItemPadding = 3;    // zero bytes after the three tag bytes

// The option word of a tag write: one bit for each switch that is 1.
constexpr uint32_t kTagOptionFirstSwitch = 0x1;
constexpr uint32_t kTagOptionSecondSwitch = 0x2;

constexpr char kOtpPatchFailed[] = "moduletest patch load failed\n";
constexpr char kTagPatchFailed[] = "load moduletest patch failed with return value %s\n";
constexpr char kTimeoutFailed[] = "palSensorSetPipeTimeout failed with return value %s\n";

using TagItems = std::span<const joxOtpRomTagWriteItem_t>;

qebResult_t loadTestPatch(Trace& trace, scsSensor_t* sensor, scsPatchPhase_t phase, const char* failure) {
  return errorOnFailure(trace, scsSensorLoadPatchEx(sensor, pelloryPatchConfigList, phase, 0, 0, nullptr), failure);
}

// Test firmware has statuses of its own, so they are not mapped.
qebResult_t checkReply(Trace& trace, const pal::Buffer<>& reply, uint32_t size, const char* missing) {
  if (!reply) return trace.error(QEB_RESULT_GEN_NULL_POINTER, missing);
  return statusOf(reply) == QEBFW_STATUS_OK && reply.size() >= size ? QEB_RESULT_OK : QEB_RESULT_GEN_ERROR;
}

qebResult_t runTestCommand(Trace& trace, scsSensor_t* sensor, pal::Buffer<> request, uint32_t replySize,
                           pal::Buffer<>& reply) {
  QEB_TRY_OR(trace, warn, sendRaw(sensor, std::move(request), replySize, reply),
             "scsSensorSendCommandBlob failed with return value %s\n");
  return checkReply(trace, reply, replySize, "rep.pData is NULL.\n");
}

qebResult_t runBareCommand(TracedHandle handle, uint8_t id, scsPatchPhase_t phase, const char* patchFailure) {
  Trace trace{kSystemApi, handle.function};
  QEB_TRY(trace, checkHandle(trace, handle.hDevice));
  scsSensor_t* sensor = sensorOf(handle.hDevice);
  QEB_TRY(trace, loadTestPatch(trace, sensor, phase, patchFailure));
  pal::Buffer<> request;
  pal::Buffer<> reply;
  if (request.assign({&id, 1}) != QEB_RESULT_OK) return trace.outOfMemory();
  return trace.leave(runTestCommand(trace, sensor, std::move(request), sizeof(qebFwStatus_t), reply));
}

qebResult_t prepareOtpAccess(Trace& trace, joxDevice_t*& hDevice, uint32_t otpIndex, uint32_t isBoot,
                             const void* data) {
  QEB_CHECK(checkHandle(trace, hDevice));
  if (otpIndex > 1 || isBoot > 1 || data == nullptr) {
    return trace.error(QEB_RESULT_GEN_BAD_PARAM, "Bad param received \n");
  }
  return loadTestPatch(trace, sensorOf(hDevice), SCS_PATCH_PHASE_OTP, kOtpPatchFailed);
}

constexpr uint32_t otpAreaSize(uint32_t isBoot) { return isBoot == 1 ? JOX_OTP_BOOT_SIZE : JOX_OTP_SECTOR_SIZE; }

void takeFigures(pal::Bytes reply, std::initializer_list<uint16_t*> outputs) {
  ByteReader in{reply.subspan(sizeof(qebFwStatus_t))};
  for (uint16_t* output : outputs) {
    const uint16_t figure = in.u16();
    if (output != nullptr) *output = figure;
  }
}

constexpr uint64_t paddedLength(const joxOtpRomTagWriteItem_t& item) { return pal::roundUpToWord(item.dataLength); }

qebResult_t measureTagRequest(Trace& trace, TagItems items, uint64_t& size) {
  size = kTagWriteHeadSize;
  for (const joxOtpRomTagWriteItem_t& item : items) {
    if (item.tagHalf % kTagDataAlignment != 0) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Unaligned data.\n");
    const uint32_t kind = item.tagWord0 >> kTagKindShift & kTagKindMask;
    if ((kind == kTagKindInvalidate || kind == kTagKindChainLock) && (item.tagHalf != 0 || item.dataLength != 0)) {
      return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "For Invalidate or chain lock, data shouldn't be passed\n");
    }
    size += kTagItemSize + paddedLength(item);
    if (size > UINT32_MAX) return badParameter(trace);
  }
  return QEB_RESULT_OK;
}

void writeTagRequest(pal::MutableBytes request, uint32_t options, TagItems items) {
  ByteWriter out{request};
  out.u8(kCmdOtpRomTagWrite).u32(options);
  for (const joxOtpRomTagWriteItem_t& item : items) {
    out.u32(item.tagWord0).u32(item.tagWord1).u32(item.tagWord2).u16(item.tagHalf);
    out.u8(item.tagByte0).u8(item.tagByte1).u8(item.tagByte2).zeros(kTagItemPadding);
    if (item.pData != nullptr) pal::copyBytes(out.reserve(paddedLength(item)), {item.pData, item.dataLength});
  }
}

// Burning takes far longer than any other command.
qebResult_t sendTagRequest(Trace& trace, scsSensor_t* sensor, pal::Buffer<> request, pal::Buffer<>& reply) {
  const scs::DeviceRef device{sensor};
  if (!device) return device.error();
  uint32_t usualTimeoutMs = 0;
  QEB_CHECK(palSensorGetPipeTimeout(device->hPalSensor, PAL_PIPE_REPLY, &usualTimeoutMs));
  QEB_CHECK(warnOnFailure(trace, palSensorSetPipeTimeout(device->hPalSensor, PAL_PIPE_REPLY, kTagWriteTimeoutMs),
                          kTimeoutFailed));
  const qebResult_t sent = warnOnFailure(trace, sendRaw(sensor, std::move(request), kWriteReplySize, reply),
                                         "qebTestSensorSendCommand failed with return value %s\n");
  QEB_CHECK(warnOnFailure(trace, palSensorSetPipeTimeout(device->hPalSensor, PAL_PIPE_REPLY, usualTimeoutMs),
                          kTimeoutFailed));
  QEB_CHECK(sent);
  return checkReply(trace, reply, kWriteReplySize, "replyBlob.pData is NULL.\n");
}

qebResult_t requireOutput(Trace& trace, const void* output, const char* complaint) {
  return output != nullptr ? QEB_RESULT_OK : trace.warn(QEB_RESULT_GEN_NULL_POINTER, complaint);
}

}  // namespace

qebResult_t joxTestLoadPatch(joxDevice_t* hDevice, uint32_t /*reserved*/, const qebBlobData_s* patch) {
  Trace trace{kSystemApi};
  QEB_TRY(trace, checkHandle(trace, hDevice));
  const scs::DeviceRef device{sensorOf(hDevice)};
  if (!device) return trace.leave(device.error());
  // Without a cache to note it in, the patch could never be unloaded.
  if (!device->pPatchInfoCache) device->pPatchInfoCache = pal::make<scsPatchInfoCache_t>();
  if (!device->pPatchInfoCache) return trace.outOfMemory();
  return trace.leave(scsSensorDownloadPatch(sensorOf(hDevice), 0, patch));
}

qebResult_t joxTestUnloadPatch(joxDevice_t* hDevice) { return onSensor(hDevice, scsSensorUnloadPatch); }

qebResult_t joxTestSwitchToFpMode(joxDevice_t* hDevice, uint32_t mode) {
  return onSensor(hDevice, scsSensorSwitchToFpMode, mode);
}

qebResult_t joxTestGetStartInfo(joxDevice_t* hDevice, uint8_t* startType, uint8_t* resetType, uint32_t* startStatus,
                                uint32_t* sanityPanic, uint32_t* sanityCode) {
  Trace trace{kSystemApi};
  QEB_TRY(trace, checkHandle(trace, hDevice));
  if (startType == nullptr || resetType == nullptr || startStatus == nullptr || sanityPanic == nullptr ||
      sanityCode == nullptr) {
    return trace.error(QEB_RESULT_GEN_BAD_PARAM, "Invalid pStartInfo pointer.\n");
  }
  uint32_t resetNvInfo[SCS_RESET_NV_INFO_WORDS];
  const qebResult_t result =
      scsSensorGetStartInfo(sensorOf(hDevice), startType, resetType, startStatus, sanityPanic, sanityCode, resetNvInfo);
  return errorOnFailure(trace, result, "scsSensorGetStartInfo failed with return value %d\n");
}

qebResult_t joxTestGetVersion(joxDevice_t* hDevice, char* versionText) {
  Trace trace{kSystemApi};
  QEB_TRY(trace, checkHandle(trace, hDevice));
  return errorOnFailure(trace, scsSensorGetVersionString(sensorOf(hDevice), versionText),
                        "scsSensorGetFwVersion failed with status: %s\n");
}

qebResult_t joxTestPeek(joxDevice_t* hDevice, uint32_t address, uint32_t width, uint32_t* value) {
  Trace trace{kSystemApi};
  QEB_TRY(trace, checkHandle(trace, hDevice));
  return warnOnFailure(trace, scsSensorPeek(sensorOf(hDevice), address, static_cast<uint8_t>(width), value),
                       "scsSensorPeek failed with return value %s\n");
}

qebResult_t joxTestPoke(joxDevice_t* hDevice, uint32_t address, uint32_t width, uint32_t value) {
  Trace trace{kSystemApi};
  QEB_TRY(trace, checkHandle(trace, hDevice));
  return warnOnFailure(trace, scsSensorPoke(sensorOf(hDevice), address, value, static_cast<uint8_t>(width)),
                       "scsSensorPoke failed with return value %s\n");
}

qebResult_t joxTestSendCommand(joxDevice_t* hDevice, const qebBlobData_s* command, qebBlobData_s* reply) {
  Trace trace{kSystemApi};
  QEB_TRY(trace, checkHandle(trace, hDevice));
  if (!pal::hasBytes(command) || reply == nullptr) return nullPointerReceived(trace);

  pal::Buffer<> request;
  pal::Buffer<> received;
  if (request.assign(pal::bytesOf(*command)) != QEB_RESULT_OK) return trace.outOfMemory(QEB_RESULT_GEN_INVALID);
  QEB_TRY_OR(trace, warn, sendRaw(sensorOf(hDevice), std::move(request), reply->length, received),
             "scsSensorSendCommandBlob returned: %s\n");
  if (received.size() > pal::bytesOf(*reply).size()) {
    return trace.warn(QEB_RESULT_GEN_BUFFER_TOO_SMALL, "Provided buffer is too small to fit reply data.\n");
  }
  reply->length = pal::copyBytes(pal::bytesOf(*reply), received);
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t joxTestOtpReadEx(joxDevice_t* hDevice, uint32_t otpIndex, uint32_t isBoot, uint8_t* buffer) {
  Trace trace{kSystemApi};
  QEB_TRY(trace, prepareOtpAccess(trace, hDevice, otpIndex, isBoot, buffer));
  const uint32_t size = otpAreaSize(isBoot);
  pal::Buffer<> request;
  pal::Buffer<> reply;
  if (request.allocate(kOtpReadRequestSize) != QEB_RESULT_OK) return trace.outOfMemory();
  ByteWriter{request}.u8(kCmdOtpRead).u8(otpIndex).u8(isBoot);
  QEB_TRY(trace, runTestCommand(trace, sensorOf(hDevice), std::move(request), kOtpReadHeadSize + size, reply));
  pal::copyBytes({buffer, size}, reply.span().subspan(kOtpReadHeadSize));
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t joxTestOtpWriteEx(joxDevice_t* hDevice, uint32_t otpIndex, uint32_t isBoot, uint8_t option,
                              const uint8_t* data, uint16_t* result1, uint16_t* result2, uint16_t* result3,
                              uint16_t* result4) {
  Trace trace{kSystemApi};
  QEB_TRY(trace, prepareOtpAccess(trace, hDevice, otpIndex, isBoot, data));
  const uint32_t size = otpAreaSize(isBoot);
  pal::Buffer<> request;
  pal::Buffer<> reply;
  if (request.allocate(kOtpWriteHeadSize + size) != QEB_RESULT_OK) return trace.outOfMemory();
  ByteWriter{request}.u8(kCmdOtpWrite).u8(otpIndex).u8(isBoot).u8(option).u8(0).bytes({data, size});
  QEB_TRY(trace, runTestCommand(trace, sensorOf(hDevice), std::move(request), kWriteReplySize, reply));
  takeFigures(reply, {result1, result2, result3, result4});
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t joxTestSensorProvision(joxDevice_t* hDevice) {
  return runBareCommand(hDevice, kCmdProvision, SCS_PATCH_PHASE_OTP, "provision patch load failed\n");
}

qebResult_t joxTestSensorQCK_IV(joxDevice_t* hDevice) {
  return runBareCommand(hDevice, QEBFW_CMD_TEST_SET_QCKIV, SCS_PATCH_PHASE_TEST_KEY, "qck_iv patch load failed\n");
}

qebResult_t joxTestSensorOtpRomTagWrite(joxDevice_t* hDevice, uint32_t firstSwitch, uint32_t secondSwitch,
                                        uint32_t itemCount, const joxOtpRomTagWriteItem_t* items,
                                        uint16_t* pTotalPgmPulses, uint16_t* pTotalSoakPulses, uint16_t* pTotalFailed,
                                        uint16_t* pTotalProgTimeInMs) {
  Trace trace{kSystemApi};
  QEB_TRY(trace, checkHandle(trace, hDevice));
  if (items == nullptr || itemCount == 0) {
    return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "No otpRomTagWriteItems specified.\n");
  }
  uint64_t size = 0;
  QEB_TRY(trace, measureTagRequest(trace, {items, itemCount}, size));
  QEB_TRY(trace, requireOutput(trace, pTotalPgmPulses, "Null pointer for pTotalPgmPulses.\n"));
  QEB_TRY(trace, requireOutput(trace, pTotalSoakPulses, "Null pointer for pTotalSoakPulses.\n"));
  QEB_TRY(trace, requireOutput(trace, pTotalFailed, "Null pointer for pTotalFailed.\n"));
  QEB_TRY(trace, requireOutput(trace, pTotalProgTimeInMs, "Null pointer for pTotalProgTimeInMs.\n"));
  QEB_TRY(trace, loadTestPatch(trace, sensorOf(hDevice), SCS_PATCH_PHASE_OTP, kTagPatchFailed));

  pal::Buffer<> request;
  pal::Buffer<> reply;
  if (request.allocate(size) != QEB_RESULT_OK) return trace.outOfMemory();
  const uint32_t options =
      (firstSwitch == 1 ? kTagOptionFirstSwitch : 0U) | (secondSwitch == 1 ? kTagOptionSecondSwitch : 0U);
  writeTagRequest(request, options, {items, itemCount});
  QEB_TRY(trace, sendTagRequest(trace, sensorOf(hDevice), std::move(request), reply));
  takeFigures(reply, {pTotalPgmPulses, pTotalSoakPulses, pTotalFailed, pTotalProgTimeInMs});
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t joxTestSensorOtpRomTagFind(joxDevice_t* hDevice, uint8_t selector, uint8_t tagType, uint8_t tagCount,
                                       uint8_t selectorFlags, uint32_t selectorWord, uint32_t* pFreeSpace,
                                       uint32_t* pnTagsFound, scsOtpRomTag_t** ppTags) {
  Trace trace{kSystemApi};
  QEB_TRY(trace, checkHandle(trace, hDevice));
  QEB_TRY(trace, requireOutput(trace, pFreeSpace, "Null pointer for pFreeSpace.\n"));
  QEB_TRY(trace, requireOutput(trace, pnTagsFound, "Null pointer for pnTagsFound.\n"));
  QEB_TRY(trace, loadTestPatch(trace, sensorOf(hDevice), SCS_PATCH_PHASE_OTP, kTagPatchFailed));
  const qebResult_t result = scsSensorOtpRomTagFind(sensorOf(hDevice), selector, tagType, tagCount, selectorFlags,
                                                    selectorWord, pFreeSpace, pnTagsFound, ppTags);
  return warnOnFailure(trace, result, "scsSensorOtpRomTagFind failed with return value %s\n");
}
