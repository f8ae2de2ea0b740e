#include <algorithm>
#include <iterator>

#include "jox/joxContext.h"
#include "pal/os/palString.h"
#include "scs/config/scsVariants.h"
#include "scs/security/scsSecMgmt.h"

using namespace jox;
using pal::Trace;

namespace {

constexpr uint32_t kMaxNameSize = 260;
constexpr char kUnknown[] = "Unknown ";

// By silicon version.
constexpr const char* kRevisionNames[] = {
    "A0 TRV D10 ", "B2 TRV D12 ", "B0 TRV K20 ", "A3 ", "A4 ", "B1 ", "B2 ", "B3 ", "C1 ", "C2 ", "Kelto2 TRV K30 ",
};

const char* revisionName(uint32_t siliconVersion) {
  return siliconVersion < std::size(kRevisionNames) ? kRevisionNames[siliconVersion] : kUnknown;
}

const char* familyName(uint8_t productType) {
  switch (productType) {
    case scs::kTypeDunmorrow: return "Dunmorrow ";
    case scs::kTypeKelto: return "Kelto ";
    case scs::kTypeKelto2: return "Kelto2 ";
    default: return kUnknown;
  }
}

qebResult_t describeVersions(Trace& trace, scsSensor_t* sensor, qebDeviceInfo_s& info) {
  scsFwVersion_t firmware{};
  QEB_TRY_OR(trace, error, scsSensorGetFwVersion(sensor, &firmware), "scsSensorGetFwVersion failed with status: %s\n");
  info.fwBuildTime = firmware.buildTime;
  info.fwBuildNumber = firmware.buildNumber;
  info.fwMajor = firmware.major;
  info.fwMinor = firmware.minor;
  info.fwTarget = firmware.target;
  info.productType = firmware.productType;
  info.fwPatchLevel = firmware.patchLevel;
  std::ranges::copy(firmware.serialNumber, info.serialNumber);

  scsFwExtVersion_t extension{};
  QEB_TRY_OR(trace, error, scsSensorGetFwExtVersion(sensor, &extension),
             "scsSensorGetFwExtVersion failed with status: %s\n");
  info.fwExtMajor = extension.major;
  info.fwExtMinor = extension.minor;
  info.fwExtBuild = extension.build;

  scsDrvVersionInfo_t driver{};
  QEB_TRY_OR(trace, error, scsSensorGetDriverVersion(sensor, &driver),
             "scsSensorGetDriverVersion failed with status: %s\n");
  info.idProduct = driver.idProduct;
  info.idVendor = driver.idVendor;
  return QEB_RESULT_OK;
}

qebResult_t describeModule(Trace& trace, scsSensor_t* sensor, qebDeviceInfo_s& info) {
  uint32_t flexId = 0;
  QEB_TRY_OR(trace, error, scsSensorGetFlexId(sensor, &flexId), "scsSensorGetFlexId failed with status: %s\n");
  info.flexId = flexId;
  QEB_TRY_OR(trace, error, scsSensorGetCommIface(sensor, &info.interface),
             "scsSensorGetTransport failed with status: %s\n");

  uint32_t projectId = 0;
  errorOnFailure(trace, scsSensorGetProjId(sensor, &projectId),
                 "scsSensorGetProjId failed with status: %s, this may happen if device doesn't have project ID "
                 "written on the OTP ROM.\n");
  info.projectId = projectId;
  info.production = scsSensorIsProductionSensor(sensor);

  const scs::DeviceRef device{sensor};
  if (!device) return device.error();
  info.siliconVersion = device->siliconVersion;
  return QEB_RESULT_OK;
}

qebResult_t describeCapabilities(Trace& trace, scsSensor_t* sensor, qebDeviceInfo_s& info) {
  scsSecurityInfo_t security{};
  QEB_TRY_OR(trace, warn, scsSecMgmtGetInfo(sensor, &security), "scsSecMgmtGetInfo failed with return value %s\n");
  if (security.owned != 0) info.capabilities |= JOX_CAPABILITY_OWNED;
  if (security.ownable != 0) info.capabilities |= JOX_CAPABILITY_OWNABLE;
  if (security.inSession != 0) info.capabilities |= JOX_CAPABILITY_SECURE_SESSION;
  if (scsSensorIsTouchSensor(sensor) == 1) info.capabilities |= JOX_CAPABILITY_TOUCH;
  if (scsSensorIsFlashless(sensor) == 0) info.capabilities |= JOX_CAPABILITY_FLASH;
  if (isLurvik(sensor)) info.capabilities |= JOX_CAPABILITY_AREA | JOX_CAPABILITY_EVENTS;
  return QEB_RESULT_OK;
}

}  // namespace

qebResult_t joxDeviceInfoGet(joxDevice_t* hDevice, qebDeviceInfo_s* info) {
  Trace trace{kSystemApi};
  QEB_TRY(trace, checkHandle(trace, hDevice));
  if (info == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Output argument is null\n");

  qebDeviceInfo_s found{};
  QEB_TRY(trace, describeModule(trace, sensorOf(hDevice), found));
  QEB_TRY(trace, describeVersions(trace, sensorOf(hDevice), found));
  QEB_TRY(trace, describeCapabilities(trace, sensorOf(hDevice), found));
  *info = found;
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t joxDeviceFriendlyNameGet(joxDevice_t* hDevice, qebBlobData_s* name) {
  Trace trace{kSystemApi};
  QEB_TRY(trace, checkHandle(trace, hDevice));
  if (!pal::hasBytes(name)) return trace.warn(QEB_RESULT_GEN_NULL_POINTER, "friendlyName is null\n");
  const scs::DeviceRef device{sensorOf(hDevice)};
  if (!hDevice->captureCtx || !device) return trace.leave(QEB_RESULT_OK);

  char text[kMaxNameSize] = {};
  palSprintf(text, sizeof text, "%s%s%s", familyName(scs::fwVersionOf(*device).productType),
             revisionName(device->siliconVersion), device->pFlexName != nullptr ? device->pFlexName : "");
  const uint32_t size = palStrlen(text) + 1;
  if (size > name->length) return askForRoom(trace, *name, size);
  std::memcpy(name->pData, text, size);
  name->length = size;
  return trace.leave(QEB_RESULT_OK);
}
