#include <jox/joxSecurity.h>

#include <array>
#include <cstddef>

#include "jox/joxContext.h"
#include "scs/device/scsFlash.h"
#include "scs/protocol/scsStorageCommands.h"
#include "scs/security/scsSecMgmt.h"

using namespace jox;
using pal::Trace;

static_assert(sizeof(joxSensorCertificate_t) == SCS_SENSOR_CERT_RECORD_SIZE);
static_assert(JOX_FW_EXT_MODULE_SIZE == SCS_FWPART_ENTRY_SIZE);

namespace {

constexpr uint32_t kMaxModules = 20;

struct InstalledExtension {
  scsFwPartInfo_t info{};
  std::array<uint8_t, size_t{kMaxModules} * JOX_FW_EXT_MODULE_SIZE> modules{};

  qebResult_t read(Trace& trace, scsSensor_t* sensor) {
    info.entryBytes = modules.size();
    info.pEntries = modules.data();
    return warnOnFailure(trace, scsSensorStorageFWPartInfoGet(sensor, SCS_PARTITION_FW_EXT, &info),
                         "scsSensorStorageFWPartInfoGet failed with return value: %s\n");
  }
};

qebResult_t checkArguments(Trace& trace, joxDevice_t*& hDevice, const void* argument) {
  QEB_CHECK(checkHandle(trace, hDevice));
  return argument != nullptr ? QEB_RESULT_OK : trace.warn(QEB_RESULT_GEN_NULL_POINTER, "Null pointer.\n");
}

}  // namespace

qebResult_t joxSecurityDoPair(joxDevice_t* hDevice, uint8_t* status, const qebBlobData_s* pInContext,
                              qebBlobData_s* pOutContext) {
  Trace trace{kSystemApi};
  QEB_TRY(trace, checkArguments(trace, hDevice, status));
  uint8_t step = JOX_STEP_NONE;
  QEB_TRY_OR(trace, warn, scsSecMgmtDoPair(sensorOf(hDevice), &step, pInContext, pOutContext),
             "scsSecMgmtDoPair failed with return value: %s\n");
  reportStep(step, *status);
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t joxSecurityUnPair(joxDevice_t* hDevice, uint8_t* status) {
  Trace trace{kSystemApi};
  QEB_TRY(trace, checkArguments(trace, hDevice, status));
  uint8_t step = JOX_STEP_NONE;
  const qebResult_t result = scsSecMgmtUnPair(sensorOf(hDevice), &step);
  reportStep(step, *status);
  return trace.leave(result);
}

qebResult_t joxSecurityGetSensorCertificate(joxDevice_t* hDevice, joxSensorCertificate_t* pCertificate) {
  Trace trace{kSystemApi};
  QEB_TRY(trace, checkHandle(trace, hDevice));
  if (pCertificate == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Null pointer.\n");

  std::array<uint8_t, SCS_SENSOR_CERT_RECORD_SIZE> record{};
  QEB_TRY_OR(trace, warn, scsSecMgmtGetSensorCertificate(sensorOf(hDevice), record.data()),
             "scsSecMgmtGetSensorCertificate failed with return value: %s\n");
  constexpr size_t kEccSize = offsetof(joxSensorCertificate_t, ecc) + sizeof(joxSensorCertificate_t::ecc);
  const bool ecc = pal::ByteReader{record}.u32() == JOX_CERTIFICATE_ECC;
  std::memcpy(pCertificate, record.data(), ecc ? kEccSize : record.size());
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t joxSecurityFwExtInfoGet(joxDevice_t* hDevice, joxFwExtInfo_t* fwExtInfo) {
  Trace trace{kSystemApi};
  QEB_TRY(trace, checkHandle(trace, hDevice));
  if (fwExtInfo == nullptr) return trace.warn(QEB_RESULT_GEN_NULL_POINTER, "fwExtInfo is null\n");

  InstalledExtension installed;
  QEB_TRY(trace, installed.read(trace, sensorOf(hDevice)));
  const pal::Bytes modules{installed.modules.data(), installed.info.entryBytes};
  const pal::MutableBytes room = pal::bytesOf({fwExtInfo->modulesSize, fwExtInfo->pModules});
  if (modules.size() > room.size()) {
    fwExtInfo->modulesSize = installed.info.entryBytes;
    return trace.warn(QEB_RESULT_GEN_BUFFER_TOO_SMALL,
                      "Provided buffer is too small to fit the fw partition module data.\n");
  }
  fwExtInfo->major = installed.info.major;
  fwExtInfo->minor = installed.info.minor;
  fwExtInfo->build = installed.info.build;
  fwExtInfo->moduleCount = installed.info.entryCount;
  pal::copyBytes(room, modules);
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t joxSecurityFwExtErase(joxDevice_t* hDevice) {
  Trace trace{kSystemApi};
  QEB_TRY(trace, checkHandle(trace, hDevice));
  return warnOnFailure(trace, scsStoragePartitionsFormat(sensorOf(hDevice), SCS_PARTITION_FW_EXT),
                       "scsStoragePartitionsFormat failed with return value: %s\n");
}

qebResult_t joxSecurityFwExtProgram(joxDevice_t* hDevice, const joxFwExtBlock_t* pBlock, uint32_t* pReplyWord) {
  Trace trace{kSystemApi};
  QEB_TRY(trace, checkArguments(trace, hDevice, pBlock));
  if (!hDevice->captureCtx) return trace.warn(QEB_RESULT_GEN_NULL_POINTER, "Invalid sensor handle.\n");
  scsSensor_t* sensor = sensorOf(hDevice);
  if (scsSensorIsFlashless(sensor) != 0) return trace.leave(QEB_RESULT_GEN_NOT_IMPLEMENTED);

  const auto* data = reinterpret_cast<const uint8_t*>(pBlock + 1);
  const qebResult_t result = scsStoragePartitionWrite(sensor, SCS_PARTITION_FW_EXT, SCS_PARTITION_ACCESS_FLAG,
                                                      pBlock->offset, pBlock->size, data, pReplyWord);
  return warnOnFailure(trace, result, "scsStoragePartitionWrite failed with return value: %s\n");
}

qebResult_t joxSecurityFwExtFinalize(joxDevice_t* hDevice, const joxFwExtSignature_t* pSignature) {
  Trace trace{kSystemApi};
  QEB_TRY(trace, checkArguments(trace, hDevice, pSignature));
  QEB_TRY_OR(trace, warn,
             scsSensorStorageFWPartValidate(sensorOf(hDevice), pSignature->pSignature, SCS_PARTITION_FW_EXT,
                                            pSignature->flag, pSignature->length),
             "scsSensorStorageFWPartValidate failed with return value: %s\n");
  // Only an extension that the sensor has accepted can be described.
  return InstalledExtension{}.read(trace, sensorOf(hDevice));
}
