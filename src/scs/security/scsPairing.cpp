// Pairing. It takes several calls, because a Lurvik sensor must be restarted on the way and flash is slow.
#include "pal/os/palSettings.h"
#include "pal/os/palTime.h"
#include "scs/device/scsIdentity.h"
#include "scs/device/scsPipeTimeouts.h"
#include "scs/security/scsFpCrypt.h"
#include "scs/security/scsHostPart.h"
#include "scs/security/scsOwnerKeys.h"
#include "scs/security/scsSecMgmt.h"
#include "scs/security/scsSensorCert.h"
#include "scs/security/scsTLS.h"

using namespace scs;

struct scsSecMgmtPairState_t {
  scsSecMgmtPairStep_t step;
  pal::Owned<scsSecMgmtOwnerCtx_t> owner;  // from its preparation until the ownership command
  uint32_t partitionsFormatted;
};

namespace {

constexpr uint32_t kOwnershipTimeoutMs = 120000;
// The pauses before each handshake that the pairing makes again, as a start-up does.
constexpr uint32_t kHandshakePausesMs[] = {50, 100, 200};

// Takes the step, and its data, from a caller's context. The only data that a caller can supply is the partition count.
qebResult_t seed(pal::Log& log, scsSecMgmtPairState_t& state, pal::Bytes context) {
  if (context.empty()) return QEB_RESULT_OK;
  pal::ByteReader in{context};
  const uint32_t step = in.u32();
  uint32_t formatted = 0;
  if (step > SCS_PAIR_HOST_PARTITION_PROGRAM) in.fail();
  if (step == SCS_PAIR_TAKE_OWNER && (in.remaining() != 0 || !state.owner)) in.fail();
  if (step == SCS_PAIR_PARTITION_FORMAT && in.remaining() != 0) {
    formatted = in.u32();
    if (in.remaining() != 0 || formatted >= partImage.size()) in.fail();
  }
  if (!in.ok()) return log.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid input context.\n");

  state.step = static_cast<scsSecMgmtPairStep_t>(step);
  state.partitionsFormatted = formatted;
  if (step != SCS_PAIR_TAKE_OWNER) state.owner.reset();
  return QEB_RESULT_OK;
}

// One call. A step that does not concern this sensor passes on to the next within the call.
class PairingCall {
 public:
  PairingCall(scsSensor_t& sensor, uint8_t& status, pal::Log& log)
      : sensor_{&sensor}, device_{*sensor.pSensorDevice}, state_{*sensor.pPairState}, status_{status}, log_{log} {}

  qebResult_t run() {
    status_ = SCS_STEP_CALL_AGAIN;
    switch (state_.step) {
      case SCS_PAIR_BL_MODE_ENTER: return doPairBlModeEnter();
      case SCS_PAIR_PATCH_LOAD: return doPairSecMgmtPatchLoad();
      case SCS_PAIR_PREPARE_PARAMS: return doPairTakeOwnerExPrepareParams();
      case SCS_PAIR_TAKE_OWNER: return doPairTakeOwnerEx();
      case SCS_PAIR_CERTIFICATE_GET: return doPairSensorCetificateGet();
      case SCS_PAIR_BL_MODE_EXIT: return doPairBlModeExit();
      case SCS_PAIR_TLS_ESTABLISH: return doPairTlsEstablishment();
      case SCS_PAIR_PARTITION_FORMAT: return doPairPartitionFormat();
      case SCS_PAIR_HOST_PARTITION_PROGRAM: return doPairHostPartitionProgram();
    }
    return QEB_RESULT_GEN_BAD_PARAM;
  }

 private:
  bool isLurvik() const { return device_.productFamily == SCS_PRODUCT_FAMILY_LURVIK; }
  bool ownedByKey() const { return device_.bHostKeyOwnership == 1; }

  // Announces the calling step and names the one that follows it.
  void begin(scsSecMgmtPairStep_t next, const char* name = __builtin_FUNCTION()) {
    log_.status("STEP: %s\n", name);
    state_.step = next;
  }

  // The first step. A sensor without flash keeps its pairing in the settings: where none can be stored, it is not
  // touched, since it would be left owned by keys that no file holds.
  qebResult_t doPairBlModeEnter() {
    if (device_.bFlashless == 1 && !pal::settingsCanBeStored()) {
      return log_.warn(QEB_RESULT_SYS_FILE_OPEN_FAILED, "The settings cannot be stored, so no pairing is made.\n");
    }
    if (!isLurvik()) return doPairSecMgmtPatchLoad();
    begin(SCS_PAIR_PATCH_LOAD);
    QEB_CHECK(refreshVersion(sensor_));
    if (inBootLoader(device_)) return doPairSecMgmtPatchLoad();
    QEB_CHECK(restartIntoBootLoader(sensor_));
    status_ = SCS_STEP_RESTART_SENSOR;
    return QEB_RESULT_OK;
  }

  qebResult_t doPairSecMgmtPatchLoad() {
    begin(SCS_PAIR_PREPARE_PARAMS);
    return isLurvik() ? sendSecurityPatchToBootLoader(sensor_) : loadSecurityPatch(sensor_);
  }

  qebResult_t doPairTakeOwnerExPrepareParams() {
    QEB_TRY_OR(log_, warn, scsSensorHostPartitionCreate(sensor_, partImage.front().size, 0),
               "scsSensorHostPartitionCreate failed with return value: %s\n");
    state_.owner = pal::make<scsSecMgmtOwnerCtx_t>();
    if (!state_.owner) return log_.outOfMemory();
    if (!ownedByKey()) return doPairTakeOwnerEx();

    begin(SCS_PAIR_TAKE_OWNER);
    QEB_TRY_OR(log_, warn, _scsSecMgmtSetOwnerGenerateHostKeyPair(sensor_, state_.owner.get()),
               "_scsSecMgmtSetOwnerGenerateHostKeyPair failed with return value %s\n");
    QEB_TRY_OR(log_, warn, _scsSecMgmtSetOwnerPreapreOwnershipExParams(sensor_, state_.owner.get()),
               "_scsSecMgmtSetOwnerPreapreOwnershipExParams failed with return value %s\n");
    return QEB_RESULT_OK;
  }

  qebResult_t doPairTakeOwnerEx() {
    begin(SCS_PAIR_CERTIFICATE_GET);
    const pal::Owned<scsSecMgmtOwnerCtx_t> owner = std::move(state_.owner);
    const LongTimeouts timeouts{sensor_, kOwnershipTimeoutMs};
    if (!timeouts) return timeouts.error();
    const qebResult_t result = ownedByKey() ? sendHostKey(*owner) : receivePsk(*owner);
    if (result != QEB_RESULT_OK) settleTakeOver();
    return result;
  }

  qebResult_t sendHostKey(scsSecMgmtOwnerCtx_t& owner) {
    QEB_CHECK(noteTakeOverOfFlashless());
    const qebResult_t sent = _scsSecMgmtSetOwnerSendOwnershipExCommand(sensor_, &owner);
    _scsSecMgmtSetOwnerCleanupHostKeyPair(&owner);  // the sensor has seen them, or never will
    QEB_TRY_OR(log_, error, sent, "_scsSecMgmtSetOwnerSendOwnershipExCommand failed with return value %s\n");
    return QEB_RESULT_OK;
  }

  // A sensor without flash answers the take-over with what its new pairing needs, and the settings keep the pairing
  // before until that is written: the take-over is noted first, so that a lost answer is not taken for another owner.
  qebResult_t noteTakeOverOfFlashless() { return device_.bFlashless == 1 ? noteTakeOver(sensor_) : QEB_RESULT_OK; }

  // A take-over that failed with the sensor unowned, as it asks, was not taken: its note explains nothing. One that
  // left the sensor owned, or where the sensor cannot be asked, keeps its note.
  void settleTakeOver() {
    if (device_.bFlashless == 0 || refreshVersion(sensor_) != QEB_RESULT_OK) return;
    if (!isOwned(_scsSensorGetSecureState(&device_))) forgetTakeOver(sensor_);
  }

  // The key is looked up first: a sensor whose answer could not be opened would be left owned by nobody.
  qebResult_t receivePsk(scsSecMgmtOwnerCtx_t& owner) {
    scsFwVersion_t version{};
    QEB_TRY_OR(log_, warn, scsSensorGetFwVersion(sensor_, &version),
               "scsSensorGetFwVersion failed with return value %s\n");
    qebBlobData_s sensorKey{};
    QEB_TRY_OR(log_, warn, scsSensorGetSSPubKey(&version, &sensorKey),
               "scsSensorGetSSPubKey failed with return value %s\n");

    QEB_CHECK(noteTakeOverOfFlashless());
    qebBlobData_s psk{};
    QEB_TRY_OR(log_, warn,
               scsSensorTakeOwnershipWithKeysEx(sensor_, nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0, &psk),
               "scsSensorTakeOwnershipWithKeysEx failed with return value %s\n");
    const auto reply = pal::SecretBuffer::adopt(psk.pData, psk.length);
    QEB_TRY_OR(log_, warn, _scsSecMgmtUnwrapPsk(&owner, &sensorKey, &psk, &psk),
               "_scsSecMgmtUnwrapPsk failed with return value %s\n");
    return addHostEntry(sensor_, SCS_HOST_PART_PSK, pal::bytesOf(psk));
  }

  qebResult_t doPairSensorCetificateGet() {
    if (!ownedByKey()) return doPairBlModeExit();
    begin(SCS_PAIR_BL_MODE_EXIT);
    device_.bRawPartitionMissing = 0;
    QEB_CHECK(refreshVersion(sensor_));
    QEB_TRY_OR(log_, warn, _scsSecMgmtSetOwnerGetCertificate(sensor_),
               "_scsSecMgmtSetOwnerGetCertificate failed with return value %s\n");
    return QEB_RESULT_OK;
  }

  qebResult_t doPairBlModeExit() {
    if (!isLurvik()) return doPairTlsEstablishment();
    begin(SCS_PAIR_TLS_ESTABLISH);
    QEB_CHECK(restartIntoFirmware(sensor_));
    status_ = SCS_STEP_RESTART_SENSOR;
    return QEB_RESULT_OK;
  }

  // The sensor has just taken these keys, so a handshake that fails here, refused or not, met noise on the link: it is
  // made again after the pauses that a start-up makes, which outlast a burst.
  qebResult_t doPairTlsEstablishment() {
    begin(device_.bFlashless == 1 ? SCS_PAIR_HOST_PARTITION_PROGRAM : SCS_PAIR_PARTITION_FORMAT);
    qebResult_t result = handshake();
    for (const uint32_t pauseMs : kHandshakePausesMs) {
      if (result != QEB_RESULT_SENSOR_PAIRING_REFUSED && result != QEB_RESULT_SENSOR_MALFUNCTION) break;
      log_.warn("The pairing's handshake failed with status %s: made again in %d ms.\n", DbgQebResult(result), pauseMs);
      palSleep(pauseMs);
      result = handshake();
    }
    return result;
  }

  qebResult_t handshake() {
    const qebResult_t result = scsTLSEstablishSessionEx(sensor_);
    if (result == QEB_RESULT_OK) return result;
    scsTLSSessionClose(&device_, 0);
    return log_.warn(result, "scsTLSEstablishSession failed with status: %s\n", DbgQebResult(result));
  }

  qebResult_t doPairPartitionFormat() {
    const uint8_t id = partImage[state_.partitionsFormatted].id;
    const bool last = state_.partitionsFormatted + 1 == partImage.size();
    begin(last ? SCS_PAIR_HOST_PARTITION_PROGRAM : SCS_PAIR_PARTITION_FORMAT);
    log_.notice("Partition id: %d.\n", id);
    QEB_TRY_OR(log_, error, scsStoragePartitionsFormat(sensor_, id),
               "scsStoragePartitionsFormat failed with return value %s\n");
    ++state_.partitionsFormatted;
    return QEB_RESULT_OK;
  }

  qebResult_t doPairHostPartitionProgram() {
    begin(SCS_PAIR_HOST_PARTITION_PROGRAM);
    QEB_TRY_OR(log_, error, scsSensorHostPartitionSync(sensor_),
               "scsSensorHostPartitionSync failed with return value (%s)'.\n");
    // A note left behind is forgotten at the next session that the kept pairing opens.
    if (device_.bFlashless == 1) forgetTakeOver(sensor_);
    status_ = SCS_STEP_DONE;
    dropPairingState(*sensor_);
    return QEB_RESULT_OK;
  }

  scsSensor_t* sensor_;
  scsSensorDevice_t& device_;
  scsSecMgmtPairState_t& state_;
  uint8_t& status_;
  pal::Log& log_;
};

// After a failure, a Lurvik sensor is to start its firmware at the next reset, as it does after a finished pairing,
// whichever step it had reached: its boot loader serves no capture, and holds the security patch.
void abandon(scsSensor_t& sensor) {
  scsSensorStorageClose(&sensor);
  dropPairingState(sensor);
  if (sensor.pSensorDevice->productFamily != SCS_PRODUCT_FAMILY_LURVIK) return;
  sensor.pSensorDevice->bPairingAbandoned = 1;  // start-up takes it out of the boot loader if this fails
  restartIntoFirmware(&sensor);
}

qebResult_t runStep(pal::Log& log, scsSensor_t& sensor, uint8_t* pStatus, const qebBlobData_s* pInContext,
                    const qebBlobData_s* pOutContext) {
  QEB_CHECK(checkStepArguments(log, pStatus, pInContext, pOutContext));
  if (sensor.pPairState == nullptr) sensor.pPairState = pal::make<scsSecMgmtPairState_t>().release();
  if (sensor.pPairState == nullptr) return log.outOfMemory();
  QEB_CHECK(seed(log, *sensor.pPairState, pal::bytesOf(*pInContext)));
  return PairingCall{sensor, *pStatus, log}.run();
}

}  // namespace

void scs::dropPairingState(scsSensor_t& sensor) { pal::destroy(std::exchange(sensor.pPairState, nullptr)); }

qebResult_t scsSecMgmtDoPair(scsSensor_t* hSensor, uint8_t* pStatus, const qebBlobData_s* pInContext,
                             qebBlobData_s* pOutContext) {
  pal::Trace trace{kSystemSecurity};
  QEB_TRY(trace, scsSensorValidate(hSensor));
  const qebResult_t result = runStep(trace, *hSensor, pStatus, pInContext, pOutContext);
  if (result != QEB_RESULT_OK && result != QEB_RESULT_GEN_BUFFER_TOO_SMALL) abandon(*hSensor);
  return trace.leave(result);
}
