#include "scs/device/scsUpdate.h"

#include "scs/device/scsIdentity.h"
#include "scs/device/scsPipeTimeouts.h"
#include "scs/device/scsUpdateData.h"

using namespace scs;

namespace {

constexpr uint32_t kUpdateTimeoutMs = 120000;

enum Step : uint32_t {
  kStart,
  kRecheck,  // only for a sensor that was found in its boot loader
  kEnterBootLoader,
  kReadVersion,
  kSendFirmware,
  kSendConfig,
  kExitBootLoader,
  kFinish,
};

qebResult_t ensureContext(pal::Log& log, scsSensor_t& sensor) {
  if (sensor.pUpdateContext == nullptr) sensor.pUpdateContext = pal::make<scsUpdateContext_t>().release();
  return sensor.pUpdateContext != nullptr ? QEB_RESULT_OK : log.outOfMemory();
}

// Works out the pending flags from the image and the list in the context. An entry that is found replaces the list.
qebResult_t checkForUpdates(scsSensor_t* hSensor, scsUpdateContext_t& context) {
  context.pendingFlags = 0;
  if (context.mfwData.length != 0) {
    QEB_CHECK(_scsSensorCheckForMfwUpdate(hSensor, &context.mfwData, &context.pendingFlags));
  }
  if (context.cfgData.length != 0) {
    qebBlobData_s entry{};
    QEB_CHECK(_scsSensorCheckForCfgUpdate(hSensor, &context.cfgData, &entry, &context.pendingFlags));
    if ((context.pendingFlags & SCS_UPDATE_CONFIG_CHECK) == 0) context.cfgData = entry;
  }
  return QEB_RESULT_OK;
}

// One call of the update. Each step says where the update goes on: at once within this call, or at the next call.
class UpdateCall {
 public:
  UpdateCall(scsSensor_t& sensor, uint8_t& state, pal::Log& log)
      : sensor_{&sensor}, context_{*sensor.pUpdateContext}, state_{state}, log_{log} {}

  qebResult_t run() {
    state_ = SCS_STEP_CALL_AGAIN;
    do {
      goOn_ = false;
      QEB_CHECK(take(context_.step));
    } while (goOn_);
    return QEB_RESULT_OK;
  }

 private:
  qebResult_t take(uint32_t step) {
    switch (step) {
      case kStart: return start();
      case kRecheck: return recheck();
      case kEnterBootLoader: return enterBootLoader();
      case kReadVersion: return readVersion();
      case kSendFirmware: return sendFirmware();
      case kSendConfig: return sendConfig();
      case kExitBootLoader: return exitBootLoader();
      case kFinish: return finish();
      default: return QEB_RESULT_OK;
    }
  }

  bool inBootLoader() const { return scs::inBootLoader(*sensor_->pSensorDevice); }
  bool pending(uint32_t flags) const { return (context_.pendingFlags & flags) != 0; }

  // The step that this call takes next.
  qebResult_t goOnWith(Step next) {
    context_.step = next;
    goOn_ = true;
    return QEB_RESULT_OK;
  }

  // A sensor found in its boot loader may have sound firmware, so it is first given the chance to run it.
  qebResult_t start() {
    if (!inBootLoader()) {
      context_.step = kEnterBootLoader;
      return QEB_RESULT_OK;
    }
    context_.step = kRecheck;
    return requestApplication();
  }

  qebResult_t recheck() {
    QEB_CHECK(refreshVersion(sensor_));
    if (inBootLoader()) {
      if (pending(SCS_UPDATE_FIRMWARE)) return goOnWith(kReadVersion);
      return log_.error(QEB_RESULT_SENSOR_UNAVAILABLE, "Sensor can't exit from BL mode and MFW is not available\n");
    }
    QEB_CHECK(checkForUpdates(sensor_, context_));
    return pending(SCS_UPDATE_FIRMWARE | SCS_UPDATE_CONFIG) ? goOnWith(kEnterBootLoader) : end(QEB_RESULT_OK);
  }

  qebResult_t enterBootLoader() {
    if (inBootLoader()) return goOnWith(kReadVersion);
    context_.step = kReadVersion;
    QEB_CHECK(restartIntoBootLoader(sensor_));
    state_ = SCS_STEP_RESTART_SENSOR;
    return QEB_RESULT_OK;
  }

  qebResult_t readVersion() {
    QEB_CHECK(refreshVersion(sensor_));
    return goOnWith(kSendFirmware);
  }

  qebResult_t sendFirmware() {
    if (!pending(SCS_UPDATE_FIRMWARE)) return goOnWith(kSendConfig);
    context_.step = kSendConfig;
    const LongTimeouts timeouts{sensor_, kUpdateTimeoutMs};
    if (!timeouts) return timeouts.error();
    QEB_CHECK(_scsSensorMfwUpdate(sensor_, &context_.mfwData));
    context_.pendingFlags &= ~SCS_UPDATE_FIRMWARE;
    return QEB_RESULT_OK;
  }

  qebResult_t sendConfig() {
    context_.step = kExitBootLoader;
    if (pending(SCS_UPDATE_CONFIG)) {
      context_.pendingFlags &= ~SCS_UPDATE_CONFIG;
      QEB_CHECK(_scsSensorCfgUpdate(sensor_, &context_.cfgData));
    }
    return goOnWith(kExitBootLoader);
  }

  // Failures are held back for the sake of this step, so its own must end the update or the caller would never stop.
  qebResult_t exitBootLoader() {
    context_.step = kFinish;
    const qebResult_t result = requestApplication();
    if (result == QEB_RESULT_OK) return result;
    return end(context_.savedResult != QEB_RESULT_OK ? context_.savedResult : result);
  }

  qebResult_t finish() {
    if (context_.savedResult != QEB_RESULT_OK) return end(context_.savedResult);
    if (!pending(SCS_UPDATE_CONFIG_CHECK)) return end(QEB_RESULT_OK);

    // The version at hand is still the boot loader's.
    QEB_CHECK(refreshVersion(sensor_));
    context_.mfwData = {};
    QEB_CHECK(checkForUpdates(sensor_, context_));
    if (!pending(SCS_UPDATE_CONFIG)) return end(QEB_RESULT_OK);
    context_.step = kEnterBootLoader;
    return QEB_RESULT_OK;
  }

  qebResult_t requestApplication() {
    QEB_CHECK(restartIntoFirmware(sensor_));
    state_ = SCS_STEP_RESTART_SENSOR;
    return QEB_RESULT_OK;
  }

  // The context is gone afterwards, and the call ends.
  qebResult_t end(qebResult_t result) {
    if (result == QEB_RESULT_OK) state_ = SCS_STEP_DONE;
    dropUpdateContext(*sensor_);
    return result;
  }

  scsSensor_t* sensor_;
  scsUpdateContext_t& context_;
  uint8_t& state_;
  pal::Log& log_;
  bool goOn_ = false;
};

qebResult_t runStep(pal::Log& log, scsSensor_t& sensor, uint8_t* pState, const qebBlobData_s* pInContext,
                    const qebBlobData_s* pOutContext) {
  QEB_CHECK(checkStepArguments(log, pState, pInContext, pOutContext));
  QEB_CHECK(ensureContext(log, sensor));
  return UpdateCall{sensor, *pState, log}.run();
}

// A sensor must not be left in its boot loader: there the failure waits until the next calls have taken it out.
qebResult_t holdBackOrEnd(scsSensor_t& sensor, qebResult_t failure) {
  if (sensor.pUpdateContext == nullptr) return failure;
  _scsSensorUpdateCtxDataRelease(sensor.pUpdateContext);
  if (refreshVersion(&sensor) == QEB_RESULT_OK && inBootLoader(*sensor.pSensorDevice)) {
    sensor.pUpdateContext->savedResult = failure;
    sensor.pUpdateContext->step = kExitBootLoader;
    return QEB_RESULT_OK;
  }
  dropUpdateContext(sensor);
  return failure;
}

}  // namespace

void scs::dropUpdateContext(scsSensor_t& sensor) { pal::destroy(std::exchange(sensor.pUpdateContext, nullptr)); }

qebResult_t scsSensorUpdateInit(scsSensor_t* hSensor, const void* /*reserved1*/, const void* /*reserved2*/,
                                uint32_t* pStatus) {
  pal::Trace trace{kSystemGeneral};
  QEB_TRY(trace, scsSensorValidate(hSensor));
  if (pStatus == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Status pointer is NULL.\n");

  scsUpdateContext_t plan{};
  QEB_TRY(trace, _scsSensorGetMfwData(&plan.mfwData));
  QEB_TRY(trace, _scsSensorGetCfgDataList(&plan.cfgData));
  if (plan.mfwData.length == 0 && plan.cfgData.length == 0) {
    return trace.error(QEB_RESULT_GEN_BAD_PARAM, "Neither MFW nor Cfg data is found\n");
  }
  *pStatus = 0;
  if (const qebResult_t result = checkForUpdates(hSensor, plan); result != QEB_RESULT_OK) {
    dropUpdateContext(*hSensor);
    return trace.leave(result);
  }
  // A sensor in its boot loader may have sound firmware, and is given the chance to run it also without an image.
  if (plan.pendingFlags == 0 && !inBootLoader(*hSensor->pSensorDevice)) return trace.leave(QEB_RESULT_OK);

  QEB_TRY(trace, ensureContext(trace, *hSensor));
  *hSensor->pUpdateContext = plan;
  *pStatus = 1;
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t scsSensorUpdateProcess(scsSensor_t* hSensor, uint8_t* pState, const qebBlobData_s* pInContext,
                                   qebBlobData_s* pOutContext) {
  pal::Trace trace{kSystemGeneral};
  QEB_TRY(trace, scsSensorValidate(hSensor));
  const qebResult_t result = runStep(trace, *hSensor, pState, pInContext, pOutContext);
  if (result == QEB_RESULT_OK || result == QEB_RESULT_GEN_BUFFER_TOO_SMALL) return trace.leave(result);
  return trace.leave(holdBackOrEnd(*hSensor, result));
}
