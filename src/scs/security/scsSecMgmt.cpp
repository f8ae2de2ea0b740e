// Giving up the ownership, and what pairing shares with that.
#include "scs/security/scsSecMgmt.h"

#include "scs/device/scsIdentity.h"
#include "scs/device/scsPipeTimeouts.h"
#include "scs/moduleData/scsModuleData.h"
#include "scs/protocol/scsOwnershipCommands.h"
#include "scs/protocol/scsSystemCommands.h"
#include "scs/security/scsFpCrypt.h"
#include "scs/security/scsHostPart.h"
#include "scs/security/scsTLS.h"

using namespace scs;

namespace {

constexpr uint32_t kResetTimeoutMs = 90000;

qebResult_t sendReset(pal::Log& log, scsSensor_t* hSensor, scsSensorDevice_t& device) {
  qebResult_t result = QEB_RESULT_OK;
  {
    const LongTimeouts timeouts{hSensor, kResetTimeoutMs};
    if (!timeouts) return timeouts.error();
    result = scsSensorResetOwnership(hSensor, 0, 0);
  }
  if (result != QEB_RESULT_OK) log.warn("scsSensorResetOwnership failed with return value %s\n", DbgQebResult(result));

  // The sensor has ended the session with its reply.
  if (scsTLSIsInSecureSession(&device) == 1) scsTLSSessionClose(&device, 0);
  result = unloadPatchAfter(hSensor, result);

  if (!isOwned(_scsSensorGetSecureState(&device))) {
    device.pFwExtVersion.reset();
    device.bFwExtExists = 0;
    device.cachedPartitionData.reset();
  }
  return result;
}

}  // namespace

qebResult_t scs::loadSecurityPatch(scsSensor_t* hSensor) {
  pal::Log log{kSystemSecurity};
  QEB_TRY_OR(log, warn, scsSensorLoadPatchEx(hSensor, pelloryPatchConfigList, SCS_PATCH_PHASE_SEC_MGMT, 0, 0, nullptr),
             "scsSensorLoadPatchEx failed with return value %s\n");
  return QEB_RESULT_OK;
}

qebResult_t scs::sendSecurityPatchToBootLoader(scsSensor_t* hSensor) {
  pal::Log log{kSystemSecurity};
  const qebBlobData_s patch = pal::blobOf(gSecMgmtPatch);
  QEB_TRY_OR(log, warn, scsSensorDownloadBootLoaderPatch(hSensor, &patch),
             "scsSensorDownloadBootLoaderPatch failed with return value %s\n");
  return QEB_RESULT_OK;
}

qebResult_t _scsSecMgmtResetOwnerSendCommand(scsSensor_t* hSensor) {
  pal::Trace trace{kSystemSecurity};
  DeviceRef device{hSensor};
  if (!device) return trace.leave(device.error());
  const pal::ScopeExit closeStorage{[&] { scsSensorStorageClose(hSensor); }};

  const uint8_t state = _scsSensorGetSecureState(device.get());
  if (!device->pFwVersion || (!isOwned(state) && state != SCS_SECURE_STATE_UNKNOWN)) {
    return trace.warn(QEB_RESULT_GEN_INVALID_VALUE, "Command denied\n");
  }
  const bool pellory = device->productFamily == SCS_PRODUCT_FAMILY_PELLORY;
  if (device->bFlashless == 1) {
    QEB_TRY_OR(trace, warn, scsDeleteRawPartitionFromPersistentStorage(hSensor),
               "scsDeleteRawPartitionFromPersistentStorage failed with status: %s\n");
    // Such a sensor takes a new owner at any time; forgetting its keys is all there is to do.
    if (pellory) return trace.leave(QEB_RESULT_OK);
  }

  // A boot loader may hold the patch from an earlier try, so the reset is worth sending even if this one is refused.
  if (device->productFamily == SCS_PRODUCT_FAMILY_LURVIK) sendSecurityPatchToBootLoader(hSensor);
  if (pellory) QEB_TRY(trace, loadSecurityPatch(hSensor));
  return trace.leave(sendReset(trace, hSensor, *device));
}

qebResult_t scsSecMgmtUnPair(scsSensor_t* hSensor, uint8_t* pStatus) {
  pal::Trace trace{kSystemSecurity};
  QEB_TRY(trace, scsSensorValidate(hSensor));
  if (pStatus == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "State pointer is NULL.\n");
  QEB_TRY(trace, refreshVersion(hSensor));

  scsSensorDevice_t& device = *hSensor->pSensorDevice;
  if (_scsSensorGetSecureState(&device) == SCS_SECURE_STATE_NOT_OWNED) {
    *pStatus = SCS_STEP_DONE;
    return trace.leave(QEB_RESULT_OK);
  }
  const bool lurvik = device.productFamily == SCS_PRODUCT_FAMILY_LURVIK;
  if (lurvik && !inBootLoader(device)) {
    QEB_TRY(trace, restartIntoBootLoader(hSensor));
  } else {
    // A reset that failed is reported, not answered "done": the sensor would still be owned.
    QEB_TRY_OR(trace, warn, _scsSecMgmtResetOwnerSendCommand(hSensor),
               "_scsSecMgmtResetOwnerSendCommand failed with return value %s\n");
    if (lurvik) QEB_TRY(trace, restartIntoFirmware(hSensor));
  }
  *pStatus = lurvik ? SCS_STEP_RESTART_SENSOR : SCS_STEP_DONE;
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t scsSecMgmtGetInfo(scsSensor_t* hSensor, scsSecurityInfo_t* pSecurityInfoGet) {
  pal::Trace trace{kSystemSecurity};
  if (pSecurityInfoGet == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "pSecurityInfoGet is null\n");
  DeviceRef device{hSensor};
  if (!device) return trace.leave(device.error());

  const uint8_t state = _scsSensorGetSecureState(device.get());
  *pSecurityInfoGet = {.owned = isOwned(state),
                       .ownable = isOwned(state) || state == SCS_SECURE_STATE_NOT_OWNED,
                       .inSession = isOwned(state) ? scsTLSHasSession(device.get()) : 0};
  return trace.leave(QEB_RESULT_OK);
}
