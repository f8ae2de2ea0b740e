// The entry to calibration, and the driver that runs its modules.
#include <iterator>

#include "pal/os/palSettings.h"
#include "scs/calibration/scsCalCommon.h"
#include "scs/security/scsFpCrypt.h"
#include "scs/security/scsTLS.h"

using namespace scs;

namespace {

// A module runs when its setting is 1 and the variant has its capability.
struct LineModule {
  pal::Setting<> enable;
  dliCalCap_t capability;
  qebResult_t (*run)(scsSensor_t* hSensor, scsSensorDevice_t* pDevice, uint32_t rows);
  const char* starting;
  const char* success;
  const char* failure;
  const char* disabled;
};

constexpr char kSuccess[] = " Calibration success  \n";
constexpr char kFailure[] = " Calibration failed  \n";

constexpr LineModule kLineModules[] = {
    {{pal::kKeyCal, "enableCommDetCF1Cal", 0},
     DLI_CAL_CAP_CF1,
     pelloryCalibrateCF1Module,
     " Calibrating CommDet CF1 Module \n",
     kSuccess,
     kFailure,
     " CommDet Cf1  Calibration disabled  \n"},
    {{pal::kKeyCal, "enableLNAGainCal", 0},
     DLI_CAL_CAP_LNA_GAIN,
     pelloryCalibrateLNAGainModule,
     " Calibrating CommDetLNAGain \n",
     kSuccess,
     kFailure,
     " LNA Gain  Calibration disabled  \n"},
    {{pal::kKeyCal, "enablePGAGainCal", 0},
     DLI_CAL_CAP_PGA_GAIN,
     pelloryCalibratePGAGainModule,
     " Calibrating CommDetPGAGain \n",
     kSuccess,
     kFailure,
     " PGA Gain  Calibration disabled  \n"},
    {{pal::kKeyCal, "enableLNAOffsetCal", 1},
     DLI_CAL_CAP_LNA_OFFSET,
     pelloryCalibrateLNAOffsetModule,
     " Calibrating   CommDetLlNaOffset \n",
     " LNAOffset Calibration success  \n",
     " LNAOffset Calibration failed  \n",
     " LNAOffset  Calibration disabled  \n"},
    {{pal::kKeyCal, "enablePgaOffsetCal", 1},
     DLI_CAL_CAP_PGA_OFFSET,
     pelloryCalibratePGAOffsetModule,
     " Calibrating   PGAOffset \n",
     "PGAOffset Calibration success  \n",
     " PGAOffset Calibration failed  \n",
     "PGAOffset Calibration disabled  \n"},
    {{pal::kKeyCal, "enableHPOffsetCal", 1},
     DLI_CAL_CAP_HP_ADDER_OFFSET,
     pelloryCalibrateHPOffsetModule,
     nullptr,
     "HPAdder Calibration success  \n",
     "HPAdder Calibration failed  \n",
     " HPAdder Calibration disabled  \n"},
};
static_assert(std::size(kLineModules) == SCS_CAL_MODULE_HPF_BASELINE);

// The detectors have a setting for their use and one for their calibration.
struct WofModule {
  const char* use;
  const char* enable;
  qebResult_t (*run)(scsSensor_t* hSensor);
  const char* starting;
  const char* failure;
  const char* disabled;
};

constexpr WofModule kWof2Module{"useWof2",
                                "enableWof2Cal",
                                pelloryCalibrateWof2,
                                " Calibrating WOF \n",
                                "pelloryCalibrateWof2 failed with result %s\n",
                                " WOF2 Calibration disabled  \n"};
constexpr WofModule kScmWofModule{"useScmWof",
                                  "enableScmWofCal",
                                  pelloryCalibrateScmWof,
                                  " Calibrating SCM WOF \n",
                                  "pelloryCalibrateScmWof failed with result %s\n",
                                  " SCM WOF Calibration disabled  \n"};

constexpr pal::Setting kEnableHpfCal{pal::kKeyCal, "enableHPFBaselineCal", 1};

// Calibration can do without the OTP records and the detectors. But a reset, a lost session or a lack of memory says
// nothing about those, and to go on would hide it from the recovery and keep a poorer calibration for good.
qebResult_t unlessDispensable(scsSensor_t* hSensor, qebResult_t result) {
  if (result == QEB_RESULT_SENSOR_RESET || result == QEB_RESULT_SYS_OUT_OF_MEMORY) return result;
  if (result != QEB_RESULT_SENSOR_MALFUNCTION) return QEB_RESULT_OK;
  scsSensorDevice_t* device = hSensor->pSensorDevice;
  const bool sessionLost = isOwned(_scsSensorGetSecureState(device)) && scsTLSIsInSecureSession(device) == 0;
  return sessionLost ? result : QEB_RESULT_OK;
}

bool lacksLnaOffsets(const scsSensorDevice_t& device) {
  constexpr uint32_t kLastSiliconWithout = 4;
  return fwVersionOf(device).productType == kTypeDunmorrow && device.siliconVersion <= kLastSiliconWithout;
}

qebResult_t runLineModule(pal::Log& log, scsSensor_t* hSensor, const dliFlexInfo_t& flex, uint32_t index) {
  const LineModule& module = kLineModules[index];
  const bool supported = (flex.calCaps & module.capability) != 0 &&
                         !(index == SCS_CAL_MODULE_LNA_OFFSET && lacksLnaOffsets(*hSensor->pSensorDevice));
  if (!supported || module.enable.read() != 1) return log.warn(QEB_RESULT_OK, module.disabled);

  const auto report = [&](bool quietly, const char* line) { quietly ? log.status(line) : log.warn(line); };
  if (module.starting != nullptr) report(index == SCS_CAL_MODULE_CF1, module.starting);
  qebResult_t result = QEB_RESULT_OK;
  while ((result = module.run(hSensor, hSensor->pSensorDevice, flex.rows)) == QEB_RESULT_SENSOR_RECALIBRATE) {
    log.warn(" retry Calibration \n");
  }
  if (result != QEB_RESULT_OK) return log.warn(result, module.failure);
  report(index == SCS_CAL_MODULE_PGA_GAIN, module.success);
  return QEB_RESULT_OK;
}

// How far a variant's offsets may be from the factory's reference.
uint32_t hpfThresholdOf(uint32_t flexId) {
  if (isOneOf(flexId, {278, 289, 2891, 2893})) return 200;
  if (isOneOf(flexId, {304, 1304, 3041, 3042})) return 18;
  if (isOneOf(flexId, {380, 5179})) return 25;
  return flexId == 179 ? 85 : 100;
}

qebResult_t runHpfModule(pal::Log& log, scsSensor_t* hSensor, const dliFlexInfo_t& flex) {
  constexpr uint32_t kOffsetMethodProject = 0x490009;
  constexpr uint16_t kOffsetMethodScaleNum = 10;
  constexpr uint16_t kOffsetMethodScaleDen = 32;
  if ((flex.calCaps & DLI_CAL_CAP_HPF_BASELINE) == 0 || kEnableHpfCal.read() != 1) {
    return log.warn(QEB_RESULT_OK, " HPBaseline Calibration disabled  \n");
  }

  const bool byOffset = isOneOf(flex.flexId, {380, 5179}) && hSensor->pSensorDevice->projectId == kOffsetMethodProject;
  if (byOffset) log.status("Non-DC Subtraction Score and HPFOffset Calibration Method \n");
  const auto twoStage = pal::Setting<uint16_t>{pal::kKeyCal, "twoStagePxToPxHPFoffsetCal", flex.twoStageHpfCal}.read();
  const auto threshold = pal::Setting{pal::kKeyCal, "hpfOffsetValidationThreshold", hpfThresholdOf(flex.flexId)}.read();
  log.status(" hpfOffsetValidationThreshold %d\n", threshold);

  const qebResult_t result = pelloryDeviceCalHpBaseline(
      hSensor, byOffset ? kOffsetMethodScaleNum : flex.hpfScaleNum, byOffset ? kOffsetMethodScaleDen : flex.hpfScaleDen,
      flex.unpackedLineLength, flex.pOtpValidationLineIndex, twoStage, threshold, flex.flexId,
      byOffset ? SCS_HPF_METHOD_OFFSET : SCS_HPF_METHOD_NDM, flex.hpfCalOption);
  log.status(" pFlexInfo->unpackedLineLength = %d  twoStagePxToPxHPFoffsetCal = %d\n", flex.unpackedLineLength,
             twoStage);
  if (result != QEB_RESULT_OK) return log.warn(result, "HPBaseline Calibration failed  \n");
  log.status("HPBaseline Calibration success  \n");
  return QEB_RESULT_OK;
}

// A sensor that cannot wake on a finger is still of use.
qebResult_t runWofModule(pal::Log& log, scsSensor_t* hSensor, const dliFlexInfo_t& flex, const WofModule& module,
                         bool byDefault) {
  const uint32_t fallback = byDefault ? 1 : 0;
  if ((flex.calCaps & DLI_CAL_CAP_WOF2) == 0 || pal::Setting{pal::kKeyCapture, module.use, fallback}.read() != 1 ||
      pal::Setting{pal::kKeyCalWof2, module.enable, fallback}.read() != 1) {
    return log.warn(QEB_RESULT_OK, module.disabled);
  }
  log.status(module.starting);
  const qebResult_t result = module.run(hSensor);
  if (result != QEB_RESULT_OK) log.warn(module.failure, DbgQebResult(result));
  return unlessDispensable(hSensor, result);
}

qebResult_t runModule(pal::Log& log, scsSensor_t* hSensor, const dliFlexInfo_t& flex, uint32_t index) {
  if (index < std::size(kLineModules)) return runLineModule(log, hSensor, flex, index);
  switch (index) {
    case SCS_CAL_MODULE_HPF_BASELINE: return runHpfModule(log, hSensor, flex);
    case SCS_CAL_MODULE_BASELINE_CHECK:
      QEB_TRY_OR(log, warn, scsGetAndValidateBaseline(hSensor, 0, 1, 0),
                 "scsGetAndValidateBaseline failed with status: %s\n");
      return QEB_RESULT_OK;
    case SCS_CAL_MODULE_WOF2: return runWofModule(log, hSensor, flex, kWof2Module, true);
    case SCS_CAL_MODULE_SCM_WOF:
      return runWofModule(log, hSensor, flex, kScmWofModule, isKeltoFamily(*hSensor->pSensorDevice));
    default: return log.warn(QEB_RESULT_OK, " Invalid Module \n");
  }
}

}  // namespace

qebResult_t pelloryCalibrateModule(scsSensor_t* hSensor, uint32_t moduleIndex) {
  pal::Trace trace{kSystemGeneral};
  DeviceRef device{hSensor};
  if (!device) return trace.leave(device.error());
  const dliFlexInfo_t* flex = nullptr;
  QEB_CHECK(findFlex(trace, device->flexId, flex));
  return trace.leave(runModule(trace, hSensor, *flex, moduleIndex));
}

qebResult_t pelloryCalibrateAllModules(scsSensor_t* hSensor) {
  pal::Trace trace{kSystemGeneral};
  // Without a map in the OTP ROM, the variant's own serves.
  QEB_TRY(trace, unlessDispensable(hSensor, CheckRxMapDataInotpROM(hSensor)));
  for (uint32_t index = 0; index < SCS_CAL_MODULE_COUNT; ++index) {
    const qebResult_t result = pelloryCalibrateModule(hSensor, index);
    if (result == QEB_RESULT_OK) continue;
    trace.warn("calibration of %d module Failed .\n", index);
    if (result == QEB_RESULT_SENSOR_BASELINE_INVALID) trace.warn("Base line validation failed.\n");
    return trace.leave(result);
  }
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t scsSensorCalibrate(scsSensor_t* hSensor, uint32_t mode) {
  pal::Trace trace{kSystemGeneral};
  QEB_TRY(trace, scsSensorValidate(hSensor));
  DeviceRef device{hSensor};
  if (!device) return trace.leave(device.error());
  if (device->calMode != 0) return trace.warn(QEB_RESULT_GEN_BUSY, "Sensor is calibrating.\n");
  // The mark stands until the last module has run, so that no second calibration renews the block under it.
  device->calMode = mode;
  const pal::ScopeExit unmark{[&] { device->calMode = 0; }};

  destroyCalParams(device->calParams);
  device->offsetCalDone = 0;  // what was measured has gone with the block
  device->calParams = pal::make<scsCalParams_t>().release();
  if (device->calParams == nullptr) return trace.outOfMemory();

  scsCalParams_t& block = *device->calParams;
  const qebResult_t otp =
      pelloryReadCalDataFromOTPROM(hSensor, SCS_OTPROM_AREA_CALDATA, &block.otpTagCount, &block.otpTags);
  if (otp != QEB_RESULT_OK) trace.warn("pelloryReadCalDataFromOTPROM failed with status: %s\n", DbgQebResult(otp));
  QEB_TRY(trace, unlessDispensable(hSensor, otp));
  QEB_TRY_OR(trace, warn, pelloryCalibrateAllModules(hSensor), "Pellory Calibration  failed with status: %s\n");
  return trace.leave(QEB_RESULT_OK);
}
