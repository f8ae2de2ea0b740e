// IUtility: numbered requests and notifications, and the direct queries.
#include "androidService/APIHandlerJox.h"
#include "joxEx/sensorTest.h"
#include "joxSensorTest/scriptEngine/scriptDatabase.h"
#include "pal/os/palOwners.h"
#include "pal/os/palString.h"
#include "pal/palPort.h"

namespace qeb {
namespace {

// What this interface answers to any request that it cannot make sense of.
constexpr qebResult_t kBadRequest = QEB_RESULT_GEN_NULL_POINTER;

constexpr uint32_t kShutDownScript = JOX_SCRIPT_SHUT_DOWN;
constexpr uint8_t kBinNotRun = QEB_RESULT_GEN_NOT_IMPLEMENTED;

enum PowerState : uint32_t { kPowerOn, kPowerSuspended };
enum EnrollSession : uint32_t { kSessionBegins, kSessionEnds };

void describe(const qebDeviceInfo_s& device, qebSensorInfo_t& info) {
  info.driverVersion = device.idProduct;
  info.flexId = device.flexId;
  info.siliconVersion = device.siliconVersion;
  info.capabilities = device.capabilities;
  info.projectId = device.projectId;
  pal::copyBytes(info.serialNumber, device.serialNumber);
  palSprintf(info.firmwareVersion, sizeof info.firmwareVersion, "%02d.%02d.%02u", device.fwMajor, device.fwMinor,
             device.fwBuildNumber);
  // Clients expect all ones from an owned sensor.
  const bool owned = (device.capabilities & JOX_CAPABILITY_OWNED) != 0;
  palSprintf(info.firmwareExtensionVersion, sizeof info.firmwareExtensionVersion, "%02u.%02u",
             owned ? UINT16_MAX : device.fwExtMajor, owned ? UINT16_MAX : device.fwExtMinor);
}

qebResult_t readSensorInfo(joxExContext_t* context, pal::Owned<qebSensorInfo_t>& info) {
  qebDeviceInfo_s device{};
  QEB_CHECK(joxExGetDeviceInfo(context, &device));
  info = pal::make<qebSensorInfo_t>();
  if (!info) return QEB_RESULT_SYS_OUT_OF_MEMORY;
  describe(device, *info);
  return QEB_RESULT_OK;
}

// The reply to a query: its result, and on success the answer in a buffer of its own.
qebResult_t replyWithWord(qebUtility_t& reply, qebResult_t result, uint32_t answer) {
  pal::Buffer<> word;
  if (result == QEB_RESULT_OK) result = word.allocate(sizeof answer);
  pal::ByteWriter{word}.u32(answer);
  reply.param = result;
  reply.len = word.size();
  reply.data = word.release();
  pal::handOut(reply.data);
  return result;
}

qebResult_t enableSensor(const pal::Log& log, joxExContext_t* context, uint32_t enable) {
  if (enable > 1) return kBadRequest;
  const qebResult_t result = enable != 0 ? joxExDeviceEnable(context) : joxExDeviceDisable(context);
  log.status("ENABLE_SENSOR=%d, Result=%d\n", enable, result);
  return result;
}

// The property carries the level over to the next start.
void setDebugLevel(const pal::Log& log, uint32_t level) {
  DbgSetLogLevel(level);
  if (level >= kNoDebugLevel) return;
  char text[sizeof "255"];
  palSprintf(text, sizeof text, "%d", static_cast<int>(level));
  if (const int error = palPortPropertySet(kDebugLevelProperty, text)) {
    log.warn("Failed to set system property with (%d) error\n", error);
  }
}

qebResult_t getFdetectMode(const pal::Log& log, joxExContext_t* context, qebUtility_t& reply) {
  uint32_t mode = 0;
  const qebResult_t result = joxExGetFdetectMode(context, &mode);
  log.status("fdetectMode is %d\n", mode);
  return replyWithWord(reply, result, mode);
}

qebResult_t changePowerState(pal::Log& log, joxExContext_t* context, uint32_t state) {
  if (state == kPowerOn) return QEB_RESULT_OK;  // the next operation resumes the device by itself
  if (state != kPowerSuspended) return log.warn(kBadRequest, "Invalid Power State=%d.\n", state);
  const qebResult_t result = joxExDeviceSuspend(context, 1);
  log.status("Device Suspend, Result=%d.\n", result);
  return result;
}

}  // namespace

qebResult_t CAPIHandlerJox::Request(qebUtility_t* in, qebUtility_t* out) {
  Call call{*this};
  if (in == nullptr || m_pCtx == nullptr) return call.leave(kBadRequest);
  switch (in->cmd) {
    case QRC_SENSOR_INFO: return call.leave(DoSensorInfo(in, out));
    case QRC_ENABLE_SENSOR: return call.leave(enableSensor(call, m_pCtx, in->param));
    case QRC_SENSOR_TEST: return call.leave(DoSensorTest(in, out));
    case QRC_FP_COLLECTION: return call.leave(DoFPCollection(in));
    case QRC_SET_FILENAME: return call.leave(DoSetFPFileName(in));
    case QRC_FINGER_COVERAGE_TEST: return call.leave(DoFingerCoverageTest());
    case QRC_GET_FDETECT_MODE: return call.leave(out != nullptr ? getFdetectMode(call, m_pCtx, *out) : kBadRequest);
    case QRC_SET_DEBUG_LEVEL: setDebugLevel(call, in->param); return call.leave(QEB_RESULT_OK);
    case QRC_GET_DEBUG_LEVEL: {
      unsigned int level = 0;
      const qebResult_t result = GetDebugLevel(&level);
      return call.leave(out != nullptr ? replyWithWord(*out, result, level) : kBadRequest);
    }
    case QRC_CANCEL_FP_COLLECTION:
      call.warn("QRC_CANCEL_FP_COLLECTIOn\n");
      if (CallerIsDeaf()) return call.error(kBadRequest, "QRC_CANCEL_FP_COLLECTION - NULL m_pCtx.\n");
      return call.leave(joxExBqsAndImgContextReInitialize(m_pCtx));
    case QRC_METRICS: {
      pal::ByteReader data{dataOf(*in)};
      qebFPMetricsData_t metrics{data.u32(), data.i32(), data.u32(), data.u32(), data.u32(), data.u32(), data.u32()};
      return call.leave(data.ok() ? DoScoreBench(&metrics) : kBadRequest);
    }
    default: return call.leave(kBadRequest);
  }
}

qebResult_t CAPIHandlerJox::Notify(qebUtility_t* in, qebUtility_t* /*out*/) {
  Call call{*this};
  if (in == nullptr || m_pCtx == nullptr) return call.leave(kBadRequest);
  if (in->cmd == QNC_POWER_STATE) return call.leave(changePowerState(call, m_pCtx, in->param));
  if (in->cmd == QNC_ENROLL_SESSION) {
    if (in->param == kSessionBegins) return call.leave(joxExEnrollBegin(m_pCtx, &m_hEnrollment));
    if (in->param == kSessionEnds) return call.leave(joxExEnrollEnd(m_pCtx, &m_hEnrollment));
  }
  return call.leave(kBadRequest);
}

qebResult_t CAPIHandlerJox::GetVersion(unsigned int /*reserved*/, qebVersion_s& version) {
  Call call{*this};
  return call.leave(joxExGetModuleVersion(m_pCtx, JOXEX_MODULE_CORE, &version));
}

qebResult_t CAPIHandlerJox::CalibrateDevice() {
  Call call{*this};
  QEB_TRY_OR(call, warn, joxExDeviceCalibrate(m_pCtx), "Failed to calibrate  sensor values. Result code is %d.\n");
  call.status("Device Calibrate Successfully done \n");
  return call.leave(QEB_RESULT_OK);
}

qebResult_t CAPIHandlerJox::GetSensorStatus(unsigned int /*reserved*/) {
  Call call{*this};
  if (m_pCtx == nullptr) return call.leave(m_noSession);
  const qebResult_t result = joxExDeviceGetState(m_pCtx);
  return call.warn(result, "joxExDeviceGetState reutrn value =  %d\n", result);
}

qebResult_t CAPIHandlerJox::FreeBuffer(void* buffer) {
  if (buffer == nullptr) return QEB_RESULT_GEN_NULL_POINTER;
  return pal::takeBack(buffer) ? QEB_RESULT_OK : QEB_RESULT_GEN_BAD_PARAM;
}

// A client without a listener is answered in the reply; only the event needs one.
qebResult_t CAPIHandlerJox::DoSensorInfo(qebUtility_t* in, qebUtility_t* out) {
  pal::Trace trace{kSystemService};
  if (m_pCtx == nullptr || in == nullptr) return trace.leave(kBadRequest);
  if (in->async != 0 && CallerIsDeaf()) return trace.leave(kBadRequest);
  pal::Owned<qebSensorInfo_t> info;
  const qebResult_t result = readSensorInfo(m_pCtx, info);
  const uint32_t size = info ? sizeof *info : 0;
  if (in->async != 0) return trace.leave(Send(result, JOXEX_EVENT_SENSOR_INFO, size, info.get()));
  if (out != nullptr) {
    out->len = size;
    out->data = reinterpret_cast<uint8_t*>(info.release());
    pal::handOut(out->data);
  }
  return trace.leave(result);
}

// The bin goes to the listener and, for a client without one, into the reply's param.
qebResult_t CAPIHandlerJox::DoSensorTest(qebUtility_t* in, qebUtility_t* out) {
  pal::Trace trace{kSystemService};
  if (m_pCtx == nullptr || in == nullptr) return trace.leave(kBadRequest);
  pal::ByteReader data{dataOf(*in)};
  const qebSensorTestData_t test{data.u32(), data.u32(), data.u32(), data.u32()};
  if (!data.ok()) return trace.leave(kBadRequest);
  trace.status("Line No. 962\n");

  // A series of scripts begins with one suspend, and ends as the extended API ends it; a request that it refuses, or
  // one that runs no script, leaves the series as it was.
  if (test.scriptId != kShutDownScript && !joxEx::isTestSeriesOpen(m_pCtx)) joxExDeviceSuspend(m_pCtx, 0);

  // Only a test that runs is told of: one refused, as beside another, raises no event and leaves no bin.
  struct Start {
    const CAPIHandlerJox& handler;
    bool told;
  } start{*this, false};
  const auto tellStart = [](void* context) {
    auto& begun = *static_cast<Start*>(context);
    begun.handler.SendWord(QEB_RESULT_OK, JOXEX_EVENT_SENSOR_TEST_STARTED, 0);
    begun.told = true;
  };
  uint8_t bin = kBinNotRun;
  Hearing* const caller = Caller::Current();
  const qebResult_t result =
      joxEx::runSensorTest(m_pCtx, test.scriptId, test.testOptions, test.datalogOptions, test.unitNumber, &bin,
                           tellStart, &start, caller != nullptr ? &caller->Station() : nullptr);
  trace.status("joxExSensorTest nResult=%d binResult=%d.\n", result, bin);
  if (start.told) SendWord(bin, JOXEX_EVENT_SENSOR_TEST_RESULT, bin);
  if (out != nullptr && start.told) out->param = bin;
  return trace.leave(result);
}

qebResult_t CAPIHandlerJox::DoFingerCoverageTest() {
  pal::Trace trace{kSystemService};
  trace.status("FingerCoverageTest Starting ....\n");
  QEB_TRY(trace, BeginCapture(trace, "FingerCoverageTest"));
  trace.status("Before calling joxExFingerCoverageTest() ...\n");
  const qebResult_t result = joxExFingerCoverageTest(m_pCtx, EventsCB, this, JOXEX_CAPTURE_FINGER_UP_AFTER);
  m_state = qebServiceState_t::kReady;
  return trace.leave(result);
}

}  // namespace qeb
