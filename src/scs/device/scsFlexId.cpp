#include "scs/device/scsFlexId.h"

#include <algorithm>
#include <optional>

#include "pal/os/palSettings.h"
#include "pal/spi/qebDrvIoctl.h"
#include "scs/config/scsPrintConfig.h"
#include "scs/device/scsIdentity.h"
#include "scs/device/scsLifecycle.h"
#include "scs/device/scsPatch.h"
#include "scs/moduleData/scsModuleData.h"
#include "scs/protocol/scsGetPrint.h"
#include "scs/protocol/scsModuleInfoCommands.h"
#include "scs/security/scsFpCrypt.h"

using namespace scs;

namespace {

// No condition on a property: a row with it fits whatever the chip reports, a version that could not be read included.
constexpr std::nullopt_t kAny = std::nullopt;
constexpr uint8_t kTransportUsb = 1;
constexpr uint32_t kFpgaFlexId = 196;
constexpr uint32_t kFlexIdMask = 0xFFFF;
constexpr uint32_t kLineHeaderSize = 8;

// What a chip is taken for when its module names no project. The first row that fits counts.
constexpr struct {
  uint8_t productType;
  std::optional<uint32_t> siliconVersion;
  std::optional<uint8_t> transport;
  uint32_t flexId;
} kDefaultFlexIds[] = {
    {kTypeKelto, 0, kAny, 3278},
    {kTypeKelto, 1, kAny, 294},
    {kTypeKelto, 2, kAny, 279},
    {kTypeKelto, kAny, kAny, 272},
    {kTypeKelto2, 10, kTransportUsb, 2293},
    {kTypeKelto2, 10, PAL_TRANSPORT_SPI, 289},
    {kTypeDunmorrow, kAny, kAny, 219},
};

// Some USB hosts deliver stale packets ahead of a capture; this gives them room, and another try.
constexpr pal::Setting<bool> kFlushAndRetry{pal::kKeySensor, "wkrFlushEp2AndRetry", false};
constexpr uint32_t kRetrySpareBytes = 512;
constexpr uint32_t kRetryAttempts = 3;

template <typename T>
constexpr bool fits(std::optional<T> wanted, T reported) {
  return !wanted || *wanted == reported;
}

uint32_t defaultFlexId(const scsSensorDevice_t& device) {
  if (!device.pFwVersion) return 0;
  for (const auto& row : kDefaultFlexIds) {
    if (row.productType == device.pFwVersion->productType && fits(row.siliconVersion, device.siliconVersion) &&
        fits(row.transport, device.transport)) {
      return row.flexId;
    }
  }
  return 0;
}

// Three variants differ from 179 in nothing that the library cares about.
uint32_t canonical(uint32_t flexId) { return flexId == 233 || flexId == 2179 || flexId == 4179 ? 179 : flexId; }

// The flex id that can be had without a capture, or 0. Notes the project id on the way.
qebResult_t declaredFlexId(const pal::Log& log, scsSensor_t* hSensor, scsSensorDevice_t& device, uint32_t& flexId) {
  uint32_t customerWord = 0;
  uint32_t projectWord = 0;
  QEB_CHECK(readModuleIdsIfAny(hSensor, customerWord, projectWord));
  flexId = defaultFlexId(device);
  if (projectWord != 0) {
    flexId = scsSensorOvrinFindFlexId(hSensor, projectWord >> 16, projectWord & 0xFFFF);
    log.status("flexId = %d, custid = %X, projid = %X\n", flexId, customerWord, projectWord);
  }
  device.projectId = projectWord;
  const uint32_t found = canonical(flexId);
  const uint32_t setting = pal::Setting<>{pal::kKeySensor, "flexId", found}.read();
  // A flex id is the low half of the setting. One that is 0 there names no flex, and must not stand in for the scan.
  flexId = setting > kFlexIdMask && (setting & kFlexIdMask) == 0 ? found : setting;
  return QEB_RESULT_OK;
}

qebResult_t scanForFlexId(pal::Log& log, scsFlexIdRequest_t& request, scsSensorDevice_t& device) {
  scsSensor_t* const sensor = request.hSensor;
  const qebResult_t found = scsSensorFindPrintConfiguration(&device, 0, 0, 0, 0, &request.pPrintConfig);
  if (found != QEB_RESULT_OK || request.pPrintConfig == nullptr) {
    return log.error(found, "FlexID GetPrint config not found.\n");
  }
  if (request.pfnProcessData == nullptr) return QEB_RESULT_GEN_BAD_PARAM;
  QEB_TRY_OR(log, warn, scsDownloadGetPrintPatch(sensor), "scsDownloadGetPrintPatch failed\n");
  uint32_t lineLength = 0;
  QEB_TRY_OR(
      log, warn,
      scsSensorGetUint32DataFromPrintConfig(sensor, request.pPrintConfig, SCS_PRINT_CFG_LINE_LENGTH, &lineLength),
      "scsSensorGetLineLengthFromPrintConfig returned: %s\n");

  qebBlobData_s line{};
  const pal::ScopeExit freeLine{[&] { pal::deallocate(line.pData); }};
  QEB_TRY_OR(log, warn,
             scsSensorGetCountedLinesSynch(sensor, lineLength, 1, 0, 0, request.pPrintConfig, nullptr, &line),
             "scsSensorGetCountedLinesSynch returned: %s\n");
  QEB_TRY_OR(log, warn, request.pfnProcessData(&request, line.pData, line.length),
             "failed to process flexId data %s\n");
  return QEB_RESULT_OK;
}

}  // namespace

qebResult_t scsDetermineFlexId(scsFlexIdRequest_t* pRequest) {
  pal::Trace trace{kSystemGeneral};
  if (pRequest == nullptr) return trace.leave(QEB_RESULT_GEN_BAD_PARAM);
  DeviceRef device{pRequest->hSensor};
  if (!device) return trace.leave(device.error());

  uint32_t flexId = 0;
  QEB_TRY(trace, declaredFlexId(trace, pRequest->hSensor, *device, flexId));
  qebResult_t result = QEB_RESULT_OK;
  if (flexId != 0) {
    trace.status("Using default flexId (%d).\n", flexId);
    pRequest->flexId = static_cast<uint16_t>(flexId);
  } else {
    result = scanForFlexId(trace, *pRequest, *device);
  }
  if (pRequest->pPrintConfig != nullptr) scsSensorFreePrintConfiguration(pRequest->hSensor, &pRequest->pPrintConfig);
  device->flexId = pRequest->flexId;
  return trace.leave(result);
}

qebResult_t scsSensorDetermineFlexId(scsSensor_t* hSensor) {
  pal::Trace trace{kSystemGeneral};
  QEB_TRY(trace, scsSensorValidate(hSensor));
  scsFlexIdRequest_t request{.hSensor = hSensor};
  if (scsSensorIsPellory(hSensor) == 1) request.pfnProcessData = scsPelloryProcessFlexIdData;
  QEB_TRY_OR(trace, warn, scsDetermineFlexId(&request), "scsDetermineFlexId failed with status: %s\n");
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t scsPelloryProcessFlexIdData(scsFlexIdRequest_t* pRequest, const uint8_t* pData, uint32_t length) {
  pal::Trace trace{kSystemGeneral};
  if (pRequest == nullptr || pData == nullptr) return trace.leave(QEB_RESULT_GEN_BAD_PARAM);
  uint32_t fpga = 0;
  QEB_TRY(trace, scsSensorIsFpga(pRequest->hSensor, &fpga));
  if (fpga != 0) {
    pRequest->flexId = kFpgaFlexId;
    return trace.warn(QEB_RESULT_OK, "Use hardcoded flex id for Dunmorrow FPGA (%d).", kFpgaFlexId);
  }

  // Each byte holds two channels, the lower one in its low nibble.
  const auto samples = pal::Bytes{pData, length}.subspan(std::min(length, kLineHeaderSize));
  const auto active = std::ranges::find_if(samples, [](uint8_t pair) { return pair != 0; });
  uint16_t channel = 0;
  if (active != samples.end()) channel = 2 * (active - samples.begin()) + ((*active & 0x0F) != 0 ? 0 : 1);
  if (channel == 0) return trace.warn(QEB_RESULT_OK, "No flexId channel detected!!!");

  const uint16_t flexId = scsSensorOvrinFindFlexId(pRequest->hSensor, channel, 0);
  trace.status("flexId = %d, minChannel = %d (value = 0x%02X)", flexId, channel, *active);
  if (flexId != 0) pRequest->flexId = flexId;
  return trace.leave(QEB_RESULT_OK);
}

uint16_t scsSensorFindFlexId(scsSensor_t* hSensor, uint16_t custId, uint16_t projId, const scsFlexIdEntry_t* pTable,
                             uint32_t rowCount) {
  pal::Trace trace{kSystemGeneral};
  uint16_t flexId = 0;
  DeviceRef device{hSensor};
  if (!device || pTable == nullptr) return trace.leave(flexId);

  for (const scsFlexIdEntry_t& row : std::span{pTable, rowCount}) {
    if (row.custId != custId) continue;
    // A row for every project stands only until a later one, or the project's own, replaces it.
    const bool provisional = projId == 0 || (row.projId & row.projMask) == 0;
    if (!provisional && ((row.projId ^ projId) & row.projMask) != 0) continue;
    flexId = row.flexId;
    device->pFlexName = row.name;
    trace.status("FlexId: %d (%s)\n", flexId, row.name);
    if (!provisional) break;
  }
  return trace.leave(flexId);
}

uint16_t scsSensorOvrinFindFlexId(scsSensor_t* hSensor, uint16_t custId, uint16_t projId) {
  return scsSensorFindFlexId(hSensor, custId, projId, FlexIDTableV2.data(), FlexIDTableV2.size());
}

const char* scsSensorGetFlexName(uint32_t flexId) {
  const auto row = std::ranges::find(FlexIDTableV2, flexId, &scsFlexIdEntry_t::flexId);
  return row != FlexIDTableV2.end() ? row->name : nullptr;
}

qebResult_t scsSensorGetCountedLinesSynch(scsSensor_t* hSensor, uint32_t lineLength, uint32_t lineCount,
                                          uint32_t option, uint32_t flags, scsPrintConfig_t* pPrintConfig,
                                          qebBlobData_s* pConfigReply, qebBlobData_s* pData) {
  pal::Trace trace{kSystemGeneral};
  if (pData == nullptr) return trace.leave(QEB_RESULT_GEN_BAD_PARAM);
  *pData = {};
  DeviceRef device{hSensor};
  if (!device) return trace.leave(device.error());

  const bool retry = device->transport == kTransportUsb && kFlushAndRetry.read();
  const uint64_t expected = uint64_t{lineCount} * lineLength;
  pal::Buffer<> buffer;
  if (buffer.allocate(expected + (retry ? kRetrySpareBytes : 0)) != QEB_RESULT_OK) return trace.outOfMemory();
  pData->length = buffer.size();
  pData->pData = buffer.release();
  // The caller will free the buffer, so no later read may find it posted.
  const pal::ScopeExit withdraw{[&] {
    device->pFpBuffer = nullptr;
    device->fpBufferSize = 0;
  }};

  uint32_t bytesRead = 0;
  for (uint32_t attempt = 0; attempt < (retry ? kRetryAttempts : 1); ++attempt) {
    if (attempt > 0 && pConfigReply != nullptr) pal::deallocate(std::exchange(*pConfigReply, {}).pData);
    // What an earlier capture left in the endpoint is no part of this one, and an endpoint that never empties fails
    // here in a bounded time, named, rather than in the read's wait for lines that never come.
    QEB_TRY_OR(trace, warn, scsSensorCancelAllFingerprintBuffers(hSensor),
               "The fingerprint endpoint could not be emptied before the capture: %s\n");
    QEB_TRY_OR(trace, warn, scsSensorPostFingerprintBuffer(hSensor, pData->pData, pData->length),
               "scsSensorPostFingerprintBuffer returned: %s\n");
    QEB_TRY_OR(trace, warn,
               scsSensorGetFingerprint(hSensor, static_cast<uint16_t>(lineCount), 0, option, flags, 0, pPrintConfig,
                                       pConfigReply),
               "scsSensorGetFingerprint returned: %s\n");
    uint32_t complete = 0;
    QEB_TRY(trace, scsReadFingerprintData(hSensor, 0, &bytesRead, &complete));
    QEB_TRY_OR(trace, error, scsSensorFpCryptContextFinalize(hSensor, 1), "scsSensorFpCryptContextFinalize failed\n");
    if (bytesRead >= expected) {
      pData->length = bytesRead;
      return trace.leave(QEB_RESULT_OK);
    }
    if (retry) trace.status("Extra data packets are received. Retry the counted GetPrint\n");
  }
  trace.warn("fingerprint data cbd.nBytesRead = %d. bufferSize = %d\n\n", bytesRead, pData->length);
  return trace.warn(QEB_RESULT_SENSOR_MALFUNCTION, "fingerprint data was not read completely\n");
}
