// Ownership of the sensor: pairing, unpairing and the sensor's certificate.
#pragma once

#include <cstdint>

#include "scs/device/scsStepStatus.h"
#include "scs/scsSensor.h"

// The steps of a pairing, in order.
enum scsSecMgmtPairStep_t : uint32_t {
  SCS_PAIR_BL_MODE_ENTER,  // Lurvik only
  SCS_PAIR_PATCH_LOAD,
  SCS_PAIR_PREPARE_PARAMS,
  SCS_PAIR_TAKE_OWNER,
  SCS_PAIR_CERTIFICATE_GET,  // not with a pre-shared key
  SCS_PAIR_BL_MODE_EXIT,     // Lurvik only
  SCS_PAIR_TLS_ESTABLISH,
  SCS_PAIR_PARTITION_FORMAT,  // one partition per call; its step data is a u32 count of those done
  SCS_PAIR_HOST_PARTITION_PROGRAM,
};

struct scsSecurityInfo_t {
  uint32_t owned;      // by the sensor's own account, whoever holds its keys
  uint32_t ownable;    // also 1 for an owned sensor: pairing again replaces its keys and formats its flash
  uint32_t inSession;  // commands travel in a secure session, or one suspended that the next command resumes
};

// The record of scsSecMgmtGetSensorCertificate: a u32 kind, then the certificate as the sensor sent it.
inline constexpr uint32_t SCS_SENSOR_CERT_RECORD_SIZE = 524;
inline constexpr uint32_t SCS_SENSOR_CERT_KIND_RSA = 0;  // 520 bytes follow
inline constexpr uint32_t SCS_SENSOR_CERT_KIND_ECC = 1;  // 400 bytes follow

// Performs the next step of pairing; `*pStatus` is a scsStepStatus_t. The state lives in the handle, and any failure
// but 116 discards it and has a Lurvik sensor start its firmware at the next hard reset, as a finished pairing does. A
// sensor without flash is not paired while no settings can be stored (603), since nothing would keep its keys. A
// non-empty input, {u32 step, step data}, names the step to go on with. The output must be given, and is not written.
JOX_API qebResult_t scsSecMgmtDoPair(scsSensor_t* hSensor, uint8_t* pStatus, const qebBlobData_s* pInContext,
                                     qebBlobData_s* pOutContext);

// Performs the next step of removing the ownership; `*pStatus` is a scsStepStatus_t.
JOX_API qebResult_t scsSecMgmtUnPair(scsSensor_t* hSensor, uint8_t* pStatus);

// The ownership reset itself. A Lurvik sensor must be in its boot loader.
JOX_API qebResult_t _scsSecMgmtResetOwnerSendCommand(scsSensor_t* hSensor);

JOX_API qebResult_t scsSecMgmtGetInfo(scsSensor_t* hSensor, scsSecurityInfo_t* pSecurityInfoGet);

// Reads and validates the sensor's certificate into a record of SCS_SENSOR_CERT_RECORD_SIZE bytes.
JOX_API qebResult_t scsSecMgmtGetSensorCertificate(scsSensor_t* hSensor, uint8_t* pRecord);

namespace scs {

// Put the code that serves the ownership commands into a Pellory sensor, or a Lurvik boot loader. Failures are logged.
qebResult_t loadSecurityPatch(scsSensor_t* hSensor);
qebResult_t sendSecurityPatchToBootLoader(scsSensor_t* hSensor);

// Frees the state of a pairing that was left half-way, if there is one.
void dropPairingState(scsSensor_t& sensor);

}  // namespace scs
