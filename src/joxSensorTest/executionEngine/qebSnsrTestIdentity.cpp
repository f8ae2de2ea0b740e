// The sections that ask the sensor who it is, and the housekeeping commands, one of which does too.
#include <jox/joxEngineering.h>
#include <jox/joxTest.h>

#include <algorithm>

#include "joxSensorTest/executionEngine/qebSnsrTestChipSections.h"
#include "scs/protocol/qebFwCommand.h"

using namespace snsrTest;

namespace {

int32_t has(const qebDeviceInfo_s& info, joxDeviceCapability_t capability) {
  return (info.capabilities & capability) != 0 ? 1 : 0;
}

// The sensor's security as the identity records give it.
enum Security : int32_t { kSecurityNone = 0, kSecurityProvisioned = 1, kSecurityOwned = 2 };

int32_t securityOf(const qebDeviceInfo_s& info) {
  if (has(info, JOX_CAPABILITY_OWNED) != 0) return kSecurityOwned;
  return has(info, JOX_CAPABILITY_OWNABLE) != 0 ? kSecurityProvisioned : kSecurityNone;
}

struct CustomerId {
  qebResult_t result;
  uint16_t status;
  qebSnsrTestCustIdPair_t ids;  // zeros unless both of the above are
};

CustomerId readCustomerId(joxDevice_t* hDevice) {
  const uint8_t request[] = {QEBFW_CMD_CUSTID_GET};
  uint8_t reply[10];
  const Answer answer = sendCommand(hDevice, request, reply);
  if (answer.status != 0) return {answer.result, answer.status, {}};
  pal::ByteReader in = answer.payload();
  return {answer.result, answer.status, {in.u32(), in.u32()}};
}

// ---- Generic commands

enum GenericValue : uint32_t { kValueAnswer = 2, kValueDetail, kGenericValueCount };

qebResult_t writeSensorInfo(pal::Log& log, joxDevice_t* hDevice, qebSnsrTestCtx_t& ctx) {
  qebDeviceInfo_s device{};
  QEB_TRY_OR(log, error, joxDeviceInfoGet(hDevice, &device), "Error getting device information\n");

  const CustomerId customer = readCustomerId(hDevice);
  if (customer.result != QEB_RESULT_OK) {
    log.warn("joxTestSendCommand error. %d\n", customer.result);
  } else if (customer.status != 0) {
    log.warn("joxTestSendCommand firmware error %d (0x%08X)\n", customer.status, customer.status);
  }

  constexpr uint32_t kLeadingWord = 255;
  pal::ByteWriter out = appendRecord(ctx, QEB_SNSR_TEST_RECORD_SENSOR_INFO,
                                     sizeof kLeadingWord + sizeof(qebSnsrTestSensorInfo_t), Room::kReserved);
  out.u32(kLeadingWord).u32(device.flexId).u32(device.idVendor).u32(device.idProduct);
  out.u32(device.fwMajor).u32(device.fwMinor).u32(device.fwExtMajor).u32(device.fwExtMinor);
  out.u32(has(device, JOX_CAPABILITY_FLASH)).u32(securityOf(device)).u32(customer.ids.custId).u32(customer.ids.projId);
  return customer.result;
}

// The word that the software baseline begins with; 0 if the baseline is empty.
qebResult_t readBaselineFlag(pal::Log& log, joxDevice_t* hDevice, int32_t& flag) {
  pal::Buffer<> buffer;
  qebBlobData_s baseline{};
  qebResult_t result = joxEngBaselineDataGet(hDevice, JOX_ENG_BASELINE_PROCESSED, &baseline);
  if (result == QEB_RESULT_GEN_BUFFER_TOO_SMALL && baseline.length != 0) {
    if (buffer.allocate(baseline.length) != QEB_RESULT_OK) {
      return log.warn(result, "OUT OF MEMORY in QEB_SNSR_TEST_CHCK_SW_BASELINE_VALID_TYPE");
    }
    baseline = buffer.blob();
    result = joxEngBaselineDataGet(hDevice, JOX_ENG_BASELINE_PROCESSED, &baseline);
  }
  QEB_TRY_OR(log, warn, result, "joxEngBaselineDataGet failed with status: %s\n");
  flag = pal::ByteReader{pal::bytesOf(baseline)}.i32();
  return QEB_RESULT_OK;
}

// ---- Layer ids

using LayIdSetup = qebSnsrTestLayIdSetup_t;

enum LayerValue : uint32_t { kValueLayerCrc = kFirstMeasuredValue, kValueFirstLayer };
enum LayerFailId : uint32_t { kFailPeek = 1, kFailPoke };

bool selects(uint16_t mask, uint32_t layer) { return (mask >> layer & 1) != 0; }

// The low bits of a spare register choose the layer whose id another register shows.
bool readLayerIds(joxDevice_t* hDevice, const LayIdSetup& setup, std::span<uint32_t> ids, const Results& results) {
  constexpr uint32_t kLayerIdRegister = 0x80002080;
  constexpr uint32_t kDunmorrowSpareRegister = 0x8000205C;
  constexpr uint32_t kKeltoSpareRegister = 0x80002060;
  constexpr uint32_t kWidth = 4;
  const bool isKelto = (setup.flags & LayIdSetup::kUseKeltoRegisters) != 0;
  const uint32_t spareRegister = isKelto ? kKeltoSpareRegister : kDunmorrowSpareRegister;
  const auto writeSpare = [&](uint32_t value) {
    return results.check(joxTestPoke(hDevice, spareRegister, kWidth, value), kFailPoke, "poke error spare register \n");
  };
  const auto read = [&](uint32_t address, uint32_t& value, const char* failureText) {
    return results.check(joxTestPeek(hDevice, address, kWidth, &value), kFailPeek, failureText);
  };

  uint32_t spare = 0;
  if (!read(spareRegister, spare, "peek error initial spare register read \n")) return false;
  for (uint32_t layer = 0; layer < LayIdSetup::kLayers; ++layer) {
    if (!selects(setup.readMask, layer)) continue;
    if (!writeSpare((spare & ~(LayIdSetup::kLayers - 1)) | layer)) return false;
    if (!read(kLayerIdRegister, ids[layer], "peek error layer id register \n")) return false;
  }
  return writeSpare(spare);
}

// ---- Customer id

enum CustIdValue : uint32_t { kValueFwStatus = kFirstMeasuredValue, kValueCustId, kValueProjId, kCustIdValueCount };
enum CustIdFailId : uint32_t { kFailCustIdCommand = 2, kFailCustIdStatus = QEB_RESULT_SENSOR_BAD_CMD };

}  // namespace

qebResult_t qebSnsrTestGenericCmd(joxDevice_t* hDevice, const qebSnsrTestSectHdr_t* hTestInfo, qebSnsrTestBin_t* pBin,
                                  qebSnsrTestCtx_t* pCtx) {
  pal::Trace trace{kSystemExec};
  QEB_TRY(trace, beginSection(trace, hDevice, hTestInfo, pBin, pCtx));

  int32_t values[kGenericValueCount] = {Crc16::kSeed};
  switch (hTestInfo->type) {
    case QEB_SNSR_TEST_CLEAR_CTX_TYPE: values[kValueResult] = qebSnsrTestDataCleanupCtx(hDevice, pCtx); break;
    case QEB_SNSR_TEST_CTX_VALUE_TYPE: values[kValueAnswer] = pCtx->ctxTestValue; break;
    case QEB_SNSR_TEST_RESET_CTX_VALUE_TYPE: pCtx->ctxTestValue = 0; break;
    case QEB_SNSR_TEST_SENSOR_INFO_TYPE: values[kValueResult] = writeSensorInfo(trace, hDevice, *pCtx); break;
    case QEB_SNSR_TEST_CHCK_SW_BASELINE_VALID_TYPE:
      values[kValueResult] = readBaselineFlag(trace, hDevice, values[kValueDetail]);
      values[kValueAnswer] = values[kValueDetail] == 1 ? 1 : 0;
      break;
    default: break;
  }
  return trace.leave(finishSection(pBin, *pCtx, values));
}

qebResult_t qebSnsrTestValSnsrType(joxDevice_t* hDevice, const qebSnsrTestSectHdr_t* hTestInfo, qebSnsrTestBin_t* pBin,
                                   qebSnsrTestCtx_t* pCtx) {
  constexpr uint32_t kFailDeviceInfo = 1;
  pal::Trace trace{kSystemExec, "qebSnsrTestChckSnsrType"};
  QEB_TRY(trace, beginSection(trace, hDevice, hTestInfo, pBin, pCtx, kNoJoxExText));

  int32_t values[kFirstMeasuredValue] = {Crc16::kSeed};
  qebDeviceInfo_s info{};
  if (Results{values}.check(joxDeviceInfoGet(hDevice, &info), kFailDeviceInfo, "joxDeviceInfoGet failed\n")) {
    pCtx->flexId = info.flexId;
  }

  const int32_t identity[] = {
      static_cast<int32_t>(info.flexId),
      info.interface,
      info.idVendor,
      info.idProduct,
      static_cast<int32_t>(info.fwBuildNumber),
      info.fwMajor,
      info.fwMinor,
      info.fwPatchLevel,
      info.fwExtMajor,
      info.fwExtMinor,
      static_cast<int32_t>(info.siliconVersion),
      has(info, JOX_CAPABILITY_TOUCH),
      has(info, JOX_CAPABILITY_FLASH),
      securityOf(info),
      std::ranges::any_of(info.serialNumber, [](uint8_t byte) { return byte != 0; }) ? 1 : 0,
  };
  return trace.leave(finishSection(pBin, *pCtx, values, identity));
}

qebResult_t qebSnsrTestDnmLayId(joxDevice_t* hDevice, const qebSnsrTestSectHdr_t* hTestInfo, qebSnsrTestBin_t* pBin,
                                qebSnsrTestCtx_t* pCtx) {
  pal::Trace trace{kSystemExec};
  QEB_TRY(trace, beginSection(trace, hDevice, hTestInfo, pBin, pCtx));
  const auto& setup = setupOf<LayIdSetup>(hTestInfo);

  int32_t values[kValueFirstLayer + LayIdSetup::kLayers] = {
      Crc16{}.u32(setup.flags).u16(setup.readMask).u16(setup.crcMask).value()};
  uint32_t ids[LayIdSetup::kLayers] = {};
  if (readLayerIds(hDevice, setup, ids, Results{values})) {
    Crc16 crc;
    for (uint32_t layer = 0; layer < LayIdSetup::kLayers; ++layer) {
      values[kValueFirstLayer + layer] = static_cast<int32_t>(ids[layer]);
      if (selects(setup.crcMask, layer)) crc.u32(ids[layer]);
    }
    values[kValueLayerCrc] = crc.value();
  }
  return trace.leave(finishSection(pBin, *pCtx, values));
}

uint16_t qebSnsrTestValCustIDTagCRC(const qebSnsrTestCustIdSetup_t* pSetup) {
  Crc16 crc;
  crc.u32(pSetup->flags).u32(static_cast<uint32_t>(pSetup->pairs.size()));
  for (const auto [custId, projId] : pSetup->pairs) crc.u32(custId).u32(projId);
  return crc.value();
}

qebResult_t qebSnsrTestValCustIDTag(joxDevice_t* hDevice, const qebSnsrTestSectHdr_t* hTestInfo, qebSnsrTestBin_t* pBin,
                                    qebSnsrTestCtx_t* pCtx) {
  pal::Trace trace{kSystemExec};
  QEB_TRY(trace, beginSection(trace, hDevice, hTestInfo, pBin, pCtx, kNoJoxExText));
  const auto& setup = setupOf<qebSnsrTestCustIdSetup_t>(hTestInfo);

  int32_t values[kCustIdValueCount] = {qebSnsrTestValCustIDTagCRC(&setup)};
  const Results results{values};
  const auto [result, status, ids] = readCustomerId(hDevice);
  if (result != QEB_RESULT_OK) {
    results.fail(result, kFailCustIdCommand, "joxTestSendCommand unable to find CustID tag %d\n", result);
  } else if (status != 0) {
    results.fail(0, kFailCustIdStatus);
    values[kValueFwStatus] = status;
  } else if (std::ranges::find(setup.pairs, ids) != setup.pairs.end()) {
    values[kValueCustId] = static_cast<int32_t>(ids.custId);
    values[kValueProjId] = static_cast<int32_t>(ids.projId);
  }
  return trace.leave(finishSection(pBin, *pCtx, values));
}
