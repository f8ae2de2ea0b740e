// The parameters of wake on finger. What calibration found becomes the default of the settings here.
#include "dliUtil/dliFlexInfo.h"
#include "pal/os/palSettings.h"
#include "scs/config/scsParamEntry.h"
#include "scs/config/scsVariants.h"

using namespace scs;

namespace {

constexpr uint32_t kRxSelectSiliconVersion = 10;

constexpr pal::Setting kUseWof2{pal::kKeyCapture, "useWof2", 1};
constexpr pal::Setting kNavUseWof2{pal::kKeyNav, "navUseWof2", 1};
constexpr pal::Setting kEnablePeriodicCal{pal::kKeyCapture, "enablePeriodicCal", 0};

uint32_t captureSetting(const char* name, uint32_t fallback) {
  return pal::Setting{pal::kKeyCapture, name, fallback}.read();
}

qebResult_t checkBlob(pal::Log& log, const qebBlobData_s* blob) {
  return blob != nullptr ? QEB_RESULT_OK : log.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid parameter pParam.\n");
}

struct CreatorWarnings {
  const char* sizeQuery;
  const char* secondCall;
};

// Asks `create` for its size and then, unless it has no record, has it fill a new entry.
qebResult_t appendCreated(pal::Log& log, scsGetPrintCmd_t& command, CreatorWarnings warnings, auto create) {
  qebBlobData_s blob{};
  qebResult_t result = create(&blob);
  if (result == QEB_RESULT_OK) return log.leave(result);
  if (result != QEB_RESULT_GEN_BUFFER_TOO_SMALL) return log.warn(result, warnings.sizeQuery, DbgQebResult(result));

  ParamEntry entry;
  QEB_TRY_OR(log, warn, entry.create(blob.length), "scsCreateGetprintParamEntry failed with return value %s\n");
  blob.pData = entry.bytes().data();
  result = create(&blob);
  if (result != QEB_RESULT_OK) return log.warn(result, warnings.secondCall, DbgQebResult(result));
  entry.appendTo(command);
  return log.leave(result);
}

// ---- WOF2

constexpr uint32_t kWof2V3Length = 20;
constexpr uint32_t kWof2V1Length = 20;
constexpr uint32_t kWof2V2Length = 12;

constexpr uint32_t kSlowCtrl1 = 5000;
constexpr uint32_t kKeltoCtrl1 = 2000;
constexpr uint32_t kNavCtrl1 = 0x1F;
constexpr uint32_t kCtrl2 = 0x401004;
constexpr uint32_t kKeltoCtrl2 = 0x401008;  // and in navigation
constexpr uint32_t kDunmorrowThresh = 0x501818CC;

struct Wof2Settings {
  uint32_t wof2_ctrl1;
  uint32_t wof2_ctrl2;
  uint32_t wof2_thresh;
  uint32_t wof2_threshz1;
  uint32_t wof2_flags;

  // The settings, with these values as their defaults.
  Wof2Settings read(bool navControls = false) const {
    return {captureSetting(navControls ? "nav_wof2_ctrl1" : "wof2_ctrl1", wof2_ctrl1),
            captureSetting(navControls ? "nav_wof2_ctrl2" : "wof2_ctrl2", wof2_ctrl2),
            captureSetting("wof2_thresh", wof2_thresh), captureSetting("wof2_threshz1", wof2_threshz1),
            captureSetting("wof2_flags", wof2_flags)};
  }

  Wof2Settings calibratedFor(const scsSensorDevice_t& device) const {
    Wof2Settings calibrated = *this;
    if (device.bWof2CalibSucceeded == 1 && device.wof2_thresh != 0) calibrated.wof2_thresh = device.wof2_thresh;
    if (device.bWof2CalibSucceeded == 1 && device.wof2_threshz1 != 0) calibrated.wof2_threshz1 = device.wof2_threshz1;
    return calibrated;
  }
};

constexpr Wof2Settings kDunmorrowDefaults{kSlowCtrl1, kCtrl2, kDunmorrowThresh, 0x1C1C5000, 3};
constexpr Wof2Settings kKeltoDefaults{kKeltoCtrl1, kKeltoCtrl2, 0xFF00C4, 0, 1};
constexpr Wof2Settings kKelto2Defaults{kKeltoCtrl1, kCtrl2, 0xFF00CC, 0, 3};

// The sensor outputs that a variant drives while it waits: three runs, then a byte for each of their outputs.
class SoConfigBlock {
 public:
  explicit SoConfigBlock(const scsSensorDevice_t& device) {
    const dliFlexInfo_t* flex = dliFindFlexInfo(device.flexId);
    config_ = flex != nullptr ? flex->pWof2Config : nullptr;
  }

  uint32_t size() const {
    return config_ != nullptr ? static_cast<uint32_t>(roundUpToWord(kHeadLength + outputs())) : 0;
  }

  void write(pal::ByteWriter& out) const {
    if (config_ == nullptr) return;
    for (const wof2Config::Run& run : config_->runs) out.u16(run.start | run.count << kCountShift);
    out.bytes({config_->wof2SOConfig, outputs()}).zeros(size() - kHeadLength - outputs());
  }

 private:
  static constexpr uint32_t kHeadLength = 6;
  static constexpr uint32_t kCountShift = 9;

  uint32_t outputs() const { return config_->runs[0].count + config_->runs[1].count + config_->runs[2].count; }

  const wof2Config* config_;
};

uint32_t wof2RecordsSize(bool version3, const SoConfigBlock& outputs) {
  return outputs.size() +
         (version3 ? kFwParamHeaderSize + kWof2V3Length : 2 * kFwParamHeaderSize + kWof2V1Length + kWof2V2Length);
}

void writeWof2V3(const qebBlobData_s& blob, const Wof2Settings& settings, uint32_t reserved,
                 const SoConfigBlock& outputs) {
  pal::ByteWriter out{pal::bytesOf(blob)};
  beginRecord(out, QEBFW_PARAM_WOE_WOF2_V3, kWof2V3Length + outputs.size());
  out.u32(settings.wof2_ctrl2).u32(settings.wof2_thresh).u32(settings.wof2_threshz1).u16(settings.wof2_ctrl1);
  out.u16(outputs.size()).u8(settings.wof2_flags).u8(reserved).u16(reserved >> 8);
  outputs.write(out);
}

// Older firmware takes the same values twice, in the record's first and second version.
void writeWof2V1AndV2(const qebBlobData_s& blob, const Wof2Settings& settings, bool withFixedOutputs,
                      const SoConfigBlock& outputs) {
  pal::ByteWriter out{pal::bytesOf(blob)};
  beginRecord(out, QEBFW_PARAM_WOF2, kWof2V1Length);
  out.u32(settings.wof2_ctrl2).u32(settings.wof2_thresh).u16(settings.wof2_ctrl1);
  out.u16(withFixedOutputs ? 265 : 0).u16(withFixedOutputs ? 210 : 0).u16(1).u16(260).u16(0);

  beginRecord(out, QEBFW_PARAM_WOE_WOF2_V2, kWof2V2Length + outputs.size());
  out.u32(settings.wof2_ctrl2).u32(settings.wof2_thresh).u16(settings.wof2_ctrl1).u16(outputs.size());
  outputs.write(out);
}

}  // namespace

qebResult_t scsGetWofConfigParam(scsSensorDevice_t* pDevice, qebBlobData_s* pParam, uint32_t nav) {
  constexpr uint32_t kReserved = 0xFFFFF0;
  pal::Trace trace{kSystemGeneral};
  QEB_CHECK(checkBlob(trace, pParam));
  const SoConfigBlock outputs{*pDevice};
  const bool version3 = hasWof2V3(*pDevice);
  QEB_TRY(trace, requireRoom(*pParam, wof2RecordsSize(version3, outputs)));

  const bool kelto = fwVersionOf(*pDevice).productType == kTypeKelto;
  Wof2Settings defaults = kelto ? kKeltoDefaults : kDunmorrowDefaults;
  if (!version3) {
    defaults.wof2_thresh = kDunmorrowThresh;
    writeWof2V1AndV2(*pParam, defaults.read(), true, outputs);
    return trace.leave(QEB_RESULT_OK);
  }

  if (nav != 0) {
    defaults.wof2_ctrl1 = kNavCtrl1;
    defaults.wof2_ctrl2 = kKeltoCtrl2;
  }
  const Wof2Settings settings = defaults.calibratedFor(*pDevice).read(nav != 0 && !kelto);
  trace.status(
      "*** wof2_ctrl1= 0x%X, wof2_ctrl2= 0x%X, wof2_thresh= 0x%X, wof2_threshz1= 0x%X wof2v3Param.reserved = 0x%X\n\n",
      settings.wof2_ctrl1, settings.wof2_ctrl2, settings.wof2_thresh, settings.wof2_threshz1, kReserved & 0xFF);
  writeWof2V3(*pParam, settings, kReserved, outputs);
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t scsGetWofConfigParam_Kelto2(scsSensorDevice_t* pDevice, qebBlobData_s* pParam) {
  pal::Trace trace{kSystemGeneral};
  QEB_CHECK(checkBlob(trace, pParam));
  const SoConfigBlock outputs{*pDevice};
  const bool version3 = hasWof2V3(*pDevice);
  // This firmware has always been sent four bytes more. Callers zero them, which makes an empty no-operation record.
  const uint32_t spare = outputs.size() != 0 ? kFwParamHeaderSize : 0;
  QEB_TRY(trace, requireRoom(*pParam, wof2RecordsSize(version3, outputs) + spare));

  if (!version3) {
    writeWof2V1AndV2(*pParam, kDunmorrowDefaults.read(), false, outputs);
    return trace.leave(QEB_RESULT_OK);
  }

  trace.status(" \n useWof2V3 = QEB_TRUE; \n\n");
  const Wof2Settings settings = kKelto2Defaults.calibratedFor(*pDevice).read();
  trace.status(
      "\n *GetPrint** wof2_ctrl1= 0x%X, wof2_ctrl2= 0x%X, wof2_thresh= 0x%X, \n wof2_threshz1= 0x%X "
      "wof2v3Param.reserved = 0x%X\n             soConfigSize = %x \n",
      settings.wof2_ctrl1, settings.wof2_ctrl2, settings.wof2_thresh, settings.wof2_threshz1, 0, outputs.size());
  writeWof2V3(*pParam, settings, 0, outputs);
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t scsCreateWofParam(scsSensorDevice_t* pDevice, uint32_t purpose, qebBlobData_s* pParam) {
  pal::Trace trace{kSystemGeneral};
  QEB_CHECK(checkBlob(trace, pParam));
  const bool nav = purpose == QEB_GETPRINT_TYPE_NAVIGATION;
  if (purpose != QEB_GETPRINT_TYPE_RAW && (nav ? kNavUseWof2 : kUseWof2).read() == 0) return trace.leave(QEB_RESULT_OK);
  if (fwVersionOf(*pDevice).productType == kTypeKelto2)
    return trace.leave(scsGetWofConfigParam_Kelto2(pDevice, pParam));
  return trace.leave(scsGetWofConfigParam(pDevice, pParam, nav ? 1 : 0));
}

qebResult_t scsGetWof2Param(scsSensorDevice_t* pDevice, scsGetPrintCmd_t* pCmd) {
  pal::Trace trace{kSystemGeneral};
  return appendCreated(
      trace, *pCmd,
      {"scsCreateWofParam failed with return value %s\n", "scsCreateWofParam 2nd call failed with return value %s\n"},
      [&](qebBlobData_s* blob) { return scsCreateWofParam(pDevice, pCmd->gpType, blob); });
}

qebResult_t scsGetWof2RxSelectConfigParam(scsSensorDevice_t* pDevice, qebBlobData_s* pParam) {
  constexpr uint32_t kConfigLength = 3;
  pal::Trace trace{kSystemGeneral};
  QEB_CHECK(checkBlob(trace, pParam));
  const dliFlexInfo_t* flex = dliFindFlexInfo(pDevice->flexId);
  if (flex == nullptr || flex->pWof2RxSelConfig == nullptr) return trace.leave(QEB_RESULT_OK);

  const wof2RxSelConfig& select = *flex->pWof2RxSelConfig;
  const auto length = static_cast<uint32_t>(roundUpToWord(kConfigLength + select.leftRightLength + select.wof2Length));
  QEB_TRY(trace, requireRoom(*pParam, kFwParamHeaderSize + length));
  pal::ByteWriter out{{pParam->pData, kFwParamHeaderSize + length}};
  beginRecord(out, QEBFW_PARAM_RXSELECT, length).u16(select.config).u8(select.config >> 16);
  out.bytes({select.wof2RxSelLeftRightArray, select.leftRightLength});
  out.bytes({select.wof2RxSelWof2Array, select.wof2Length});
  out.zeros(out.remaining());
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t scsCreateWof2RxSelectParam(scsSensorDevice_t* pDevice, qebBlobData_s* pParam) {
  pal::Trace trace{kSystemGeneral};
  QEB_CHECK(checkBlob(trace, pParam));
  if (pDevice->siliconVersion != kRxSelectSiliconVersion || kUseWof2.read() == 0) return trace.leave(QEB_RESULT_OK);
  return trace.leave(scsGetWof2RxSelectConfigParam(pDevice, pParam));
}

qebResult_t scsGetWof2RxSelectParam(scsSensorDevice_t* pDevice, scsGetPrintCmd_t* pCmd) {
  pal::Trace trace{kSystemGeneral};
  const scsGetPrintParam_t* before = pCmd->params.last;
  QEB_CHECK(appendCreated(trace, *pCmd,
                          {"scsCreateWof2RxSelectParam failed with return value %s\n",
                           "scsCreateWof2RxSelectParam 2nd call failed with return value %s\n"},
                          [&](qebBlobData_s* blob) { return scsCreateWof2RxSelectParam(pDevice, blob); }));
  if (pCmd->params.last != before) trace.status("using Rx Select param (length=%d)\n", pCmd->params.last->length);
  return QEB_RESULT_OK;
}

qebResult_t scsGetAutoRestartConfigParam(scsSensorDevice_t* pDevice, qebBlobData_s* pParam) {
  pal::Trace trace{kSystemGeneral};
  QEB_CHECK(checkBlob(trace, pParam));
  if (!hasWof2V3(*pDevice)) return trace.leave(QEB_RESULT_OK);
  QEB_TRY(trace, requireRoom(*pParam, kFwParamHeaderSize));
  pal::ByteWriter out{pal::bytesOf(*pParam)};
  beginRecord(out, QEBFW_PARAM_AUTORESTART, 0);
  trace.status("!!!! AutoRestart param !!!! \n");
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t scsCreateAutoRestartParam(scsSensorDevice_t* pDevice, qebBlobData_s* pParam) {
  return scsGetAutoRestartConfigParam(pDevice, pParam);
}

qebResult_t scsGetAutoRestartParam(scsSensorDevice_t* pDevice, scsGetPrintCmd_t* pCmd) {
  pal::Trace trace{kSystemGeneral};
  if (pCmd->gpType != QEB_GETPRINT_TYPE_SENSOR_IR) return trace.leave(QEB_RESULT_OK);
  const scsGetPrintParam_t* before = pCmd->params.last;
  QEB_CHECK(appendCreated(trace, *pCmd,
                          {"scsCreateAutoRestartParam failed with return value %s\n",
                           "scsCreateAutoRestartParam 2nd call failed with return value %s\n"},
                          [&](qebBlobData_s* blob) { return scsCreateAutoRestartParam(pDevice, blob); }));
  if (pCmd->params.last != before) trace.status("Line 3527\n");
  return QEB_RESULT_OK;
}

qebResult_t scsGetScmWofConfigParam(scsSensorDevice_t* pDevice, qebBlobData_s* pParam) {
  constexpr uint32_t kScmWofLength = 12;
  pal::Trace trace{kSystemGeneral};
  QEB_CHECK(checkBlob(trace, pParam));
  if (pDevice->bScmWofCalibSucceeded != 1) {
    trace.status("SCM WOF Calibration data not found, returning error\n");
    return trace.leave(QEB_RESULT_GEN_ERROR);
  }
  QEB_TRY(trace, requireRoom(*pParam, kFwParamHeaderSize + kScmWofLength));

  const uint32_t woeThresh = captureSetting("scmWoeWof2_thresh", pDevice->scmWoeWof2_thresh);
  const uint32_t woeThreshZ1 = captureSetting("scmWoeWof2_threshz1", pDevice->scmWoeWof2_threshz1);
  const uint32_t scmThresh = captureSetting("scmWof_thresh", pDevice->scmWof_thresh) & 0xFF;
  trace.status("*** woe_wof2_thresh= 0x%X, scm_wof_thresh= 0x%X scmwofParam.reserved = 0x%X\n\n", woeThresh, scmThresh,
               0);
  pal::ByteWriter out{pal::bytesOf(*pParam)};
  beginRecord(out, QEBFW_PARAM_SCM_WOF, kScmWofLength).u32(woeThresh).u32(woeThreshZ1).u8(scmThresh).zeros(3);
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t scsCreateScmWofParam(scsSensorDevice_t* pDevice, qebBlobData_s* pParam) {
  return scsGetScmWofConfigParam(pDevice, pParam);
}

qebResult_t scsGetScmWofParam(scsSensorDevice_t* pDevice, scsGetPrintCmd_t* pCmd) {
  pal::Trace trace{kSystemGeneral};
  return appendCreated(trace, *pCmd,
                       {"scsCreateScmWofParam failed with return value %s\n",
                        "scsCreateSCMWofParam 2nd call failed with return value %s\n"},
                       [&](qebBlobData_s* blob) { return scsCreateScmWofParam(pDevice, blob); });
}

qebResult_t scsGetWof2PeriodicCalParam(scsSensorDevice_t* /*pDevice*/, scsGetPrintCmd_t* pCmd) {
  constexpr uint32_t kPeriodicCalLength = 12;
  static constexpr pal::Setting kRecalPeriod{pal::kKeyCalWof2, "recal_period", 4};
  static constexpr pal::Setting<> kSearchBytes[] = {
      {pal::kKeyCalWof2, "max_gain", 230}, {pal::kKeyCalWof2, "min_gain", 10},   {pal::kKeyCalWof2, "start_gain", 2},
      {pal::kKeyCalWof2, "step_gain", 10}, {pal::kKeyCalWof2, "max_thresh", 63}, {pal::kKeyCalWof2, "min_thresh", 1},
      {pal::kKeyCalWof2, "polltime", 1},
  };

  pal::Trace trace{kSystemGeneral};
  if (kEnablePeriodicCal.read() == 0) {
    trace.status("Periodic calibration not enabled.\n");
    return trace.leave(QEB_RESULT_OK);
  }
  return trace.leave(appendRecord(*pCmd, QEBFW_PARAM_CAL_WOE_WOF2_V3, kPeriodicCalLength, [](pal::MutableBytes data) {
    pal::ByteWriter out{data};
    out.u16(kRecalPeriod.read());
    for (const auto& setting : kSearchBytes) out.u8(setting.read());
  }));
}
