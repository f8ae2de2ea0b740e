#include "scs/device/scsIdentity.h"

#include <algorithm>

#include "dliUtil/dliFlexInfo.h"
#include "pal/os/palString.h"
#include "scs/device/deviceAccess.h"
#include "scs/device/scsFlexId.h"
#include "scs/protocol/scsSystemCommands.h"

using namespace scs;

namespace {

struct scsKnownDevice_t {
  uint8_t productType;
  scsProductFamily_t productFamily;
};

constexpr scsKnownDevice_t gKnownDeviceList[] = {
    {'+', SCS_PRODUCT_FAMILY_PELLORY},
    {'-', SCS_PRODUCT_FAMILY_PELLORY},
    {kTypeDunmorrow, SCS_PRODUCT_FAMILY_PELLORY},
    {kTypeKelto, SCS_PRODUCT_FAMILY_PELLORY},
    {kTypeKelto2, SCS_PRODUCT_FAMILY_PELLORY},
    {kTypeGubrin, SCS_PRODUCT_FAMILY_LURVIK},
    {kTypeGubrinBootLoader, SCS_PRODUCT_FAMILY_LURVIK},
    {kTypeJorla, SCS_PRODUCT_FAMILY_LURVIK},
    {kTypeJorlaBootLoader, SCS_PRODUCT_FAMILY_LURVIK},
};

template <typename Predicate>
uint32_t ask(pal::Log& trace, scsSensor_t* hSensor, Predicate holds) {
  DeviceRef device{hSensor};
  if (!device) return trace.leave(device.error());
  return trace.leave(holds(*device) ? 1U : 0U);
}

const char* chipName(uint8_t productType) {
  if (productType >= '(' && productType <= '-') return " Pellory";
  switch (productType) {
    case kTypeDunmorrow: return " Dunmorrow";
    case kTypeKelto: return " Kelto";
    case kTypeKelto2: return " Kelto2";
    case kTypeGubrin:
    case kTypeGubrinBootLoader: return " Gubrin";
    case kTypeJorla:
    case kTypeJorlaBootLoader: return " Jorla";
    default: return " Unknown";
  }
}

const char* targetName(uint8_t target) {
  switch (target) {
    case SCS_FW_TARGET_ROM: return " ROM";
    case SCS_FW_TARGET_FPGA: return " FPGA";
    case SCS_FW_TARGET_FPGADBG: return " FPGADBG";
    default: return " Unknown";
  }
}

}  // namespace

bool scs::inBootLoader(const scsSensorDevice_t& device) {
  if (!device.pFwVersion) return false;
  const uint8_t type = device.pFwVersion->productType;
  return type == kTypeGubrinBootLoader || type == kTypeJorlaBootLoader;
}

qebResult_t scs::refreshVersion(scsSensor_t* hSensor) {
  pal::Log log{kSystemGeneral};
  DeviceRef device{hSensor};
  if (!device) return device.error();

  scsFwVersion_t version{};
  QEB_TRY_OR(log, warn, scsSensorGetVersion(hSensor, &version), "scsSensorGetVersion failed with return value %s\n");
  if (!device->pFwVersion) device->pFwVersion = pal::make<scsFwVersion_t>();
  if (!device->pFwVersion) return log.outOfMemory();
  *device->pFwVersion = version;
  return QEB_RESULT_OK;
}

uint32_t scsSensorGetProductFamilyByProductType(uint32_t productType) {
  pal::Trace trace{kSystemGeneral};
  const auto* row = std::ranges::find(gKnownDeviceList, productType, &scsKnownDevice_t::productType);
  const uint32_t family = row != std::end(gKnownDeviceList) ? row->productFamily : SCS_PRODUCT_FAMILY_UNKNOWN;
  trace.status("family = 0x%u\n", family);
  return trace.leave(family);
}

uint32_t scsSensorIsPellory(scsSensor_t* hSensor) {
  pal::Trace trace{kSystemGeneral};
  return ask(trace, hSensor, [](const auto& device) { return device.productFamily == SCS_PRODUCT_FAMILY_PELLORY; });
}

uint32_t scsSensorIsLurvik(scsSensor_t* hSensor) {
  pal::Trace trace{kSystemGeneral};
  return ask(trace, hSensor, [](const auto& device) { return device.productFamily == SCS_PRODUCT_FAMILY_LURVIK; });
}

uint32_t scsSensorIsProductionSensor(scsSensor_t* hSensor) {
  pal::Trace trace{kSystemGeneral};
  return ask(trace, hSensor, [](const auto& device) {
    return device.pFwVersion && (device.pFwVersion->flags & SCS_FW_FLAG_PRODUCTION) != 0;
  });
}

uint32_t scsSensorIsFlashless(scsSensor_t* hSensor) {
  pal::Trace trace{kSystemGeneral};
  return ask(trace, hSensor, [](const auto& device) { return device.bFlashless != 0; });
}

uint32_t scsSensorFWExtExists(scsSensor_t* hSensor) {
  pal::Trace trace{kSystemGeneral};
  return ask(trace, hSensor, [](const auto& device) { return device.bFwExtExists != 0; });
}

uint32_t scsSensorIsTouchSensor(scsSensor_t* hSensor) {
  pal::Trace trace{kSystemGeneral};
  DeviceRef device{hSensor};
  if (!device) return trace.leave(device.error());
  const dliFlexInfo_t* flex = dliFindFlexInfo(device->flexId);
  if (flex == nullptr) {
    return trace.warn(QEB_RESULT_GEN_NULL_POINTER, "flex info is null for flex id %d.\n", device->flexId);
  }
  return trace.leave(flex->rows != 1 ? 1U : 0U);
}

qebResult_t scsSensorInBootLoaderMode(scsSensor_t* hSensor, uint32_t* pMode) {
  pal::Trace trace{kSystemGeneral};
  QEB_TRY(trace, scsSensorValidate(hSensor));
  if (pMode == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Mode pointer is NULL");
  if (!hSensor->pSensorDevice->pFwVersion) return trace.leave(QEB_RESULT_GEN_NULL_POINTER);
  *pMode = inBootLoader(*hSensor->pSensorDevice) ? 1 : 0;
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t scsSensorIsFpga(scsSensor_t* hSensor, uint32_t* bFpga) {
  pal::Trace trace{kSystemGeneral};
  if (bFpga == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "bFpga is NULL\n");
  return withDevice(trace, hSensor, [&](const scsSensorDevice_t& device) {
    if (!device.pFwVersion) return trace.warn(QEB_RESULT_GEN_NULL_POINTER, "pFwVersion is NULL");
    const uint8_t target = device.pFwVersion->target;
    *bFpga = target == SCS_FW_TARGET_FPGA || target == SCS_FW_TARGET_FPGADBG;
    return QEB_RESULT_OK;
  });
}

qebResult_t scsSensorGetProductFamily(scsSensor_t* hSensor, uint32_t* pFamily) {
  pal::Trace trace{kSystemGeneral};
  return readMember(trace, hSensor, &scsSensorDevice_t::productFamily, pFamily, "Invalid product family pointer.\n");
}

qebResult_t scsSensorGetFlexId(scsSensor_t* hSensor, uint32_t* pFlexId) {
  pal::Trace trace{kSystemGeneral};
  return readMember(trace, hSensor, &scsSensorDevice_t::flexId, pFlexId, "flexId param is NULL\n");
}

qebResult_t scsSensorGetProjId(scsSensor_t* hSensor, uint32_t* pProjId) {
  pal::Trace trace{kSystemGeneral};
  return readMember(trace, hSensor, &scsSensorDevice_t::projectId, pProjId, "ProjId param is NULL\n");
}

qebResult_t scsSensorGetCmdProtocolVersion(scsSensor_t* hSensor, uint8_t* pCmdVersion) {
  pal::Trace trace{kSystemGeneral};
  return readMember(trace, hSensor, &scsSensorDevice_t::cmdProtocolVer, pCmdVersion, "Invalid pCmdVersion pointer\n");
}

qebResult_t scsSensorGetCommIface(scsSensor_t* hSensor, uint8_t* pTransport) {
  pal::Trace trace{kSystemGeneral};
  return readMember(trace, hSensor, &scsSensorDevice_t::transport, pTransport, "Invalid transport pointer\n");
}

qebResult_t scsSensorGetDriverVersion(scsSensor_t* hSensor, scsDrvVersionInfo_t* pInfo) {
  pal::Trace trace{kSystemGeneral};
  if (pInfo == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid chip type pointer");
  return withDevice(trace, hSensor, [&](const scsSensorDevice_t& device) {
    std::ranges::copy(device.drvVersion, pInfo->drvVersion);
    pInfo->idProduct = device.idProduct;
    pInfo->idVendor = device.idVendor;
  });
}

qebResult_t scsSensorGetFwVersion(scsSensor_t* hSensor, scsFwVersion_t* pVersion) {
  pal::Trace trace{kSystemGeneral};
  if (pVersion == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid firmware version pointer.\n");
  return withDevice(trace, hSensor, [&](const scsSensorDevice_t& device) {
    if (!device.pFwVersion) return QEB_RESULT_GEN_NULL_POINTER;
    *pVersion = *device.pFwVersion;
    return QEB_RESULT_OK;
  });
}

qebResult_t scsSensorGetFwExtVersion(scsSensor_t* hSensor, scsFwExtVersion_t* pVersion) {
  pal::Trace trace{kSystemGeneral};
  if (pVersion == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid FW extension version pointer.\n");
  return withDevice(trace, hSensor, [&](const scsSensorDevice_t& device) {
    *pVersion = device.pFwExtVersion ? *device.pFwExtVersion : scsFwExtVersion_t{};
  });
}

qebResult_t scsSensorGetVersionString(scsSensor_t* hSensor, char* pBuffer) {
  pal::Trace trace{kSystemGeneral};
  QEB_TRY(trace, scsSensorValidate(hSensor));
  if (pBuffer == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid version pointer.\n");
  scsFwVersion_t version{};
  QEB_TRY(trace, scsSensorGetFwVersion(hSensor, &version));

  palSprintf(pBuffer, SCS_VERSION_STRING_SIZE, "%02u.%02u.%02u.%04u", version.major, version.minor, version.patchLevel,
             version.buildNumber);
  const auto append = [&](const char* text) { palStrcat(pBuffer, SCS_VERSION_STRING_SIZE, text); };
  append(chipName(version.productType));
  if (version.formalRelease == 0) append("*");
  append(targetName(version.target));
  if (const char* moduleName = scsSensorGetFlexName(hSensor->pSensorDevice->flexId)) {
    append(" [");
    append(moduleName);
    append("]");
  }
  return trace.leave(QEB_RESULT_OK);
}
