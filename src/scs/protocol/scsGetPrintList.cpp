// Which parameter records a GET_PRINT carries, and in which order.
#include "scs/config/scsGetPrintParams.h"
#include "scs/config/scsPrintConfig.h"
#include "scs/config/scsVariants.h"
#include "scs/protocol/scsGetPrint.h"
#include "scs/protocol/scsGetPrintEdits.h"

namespace scs {
namespace {

// Module variants with needs of their own.
constexpr bool needsTableOffset(uint32_t flexId) { return isOneOf(flexId, {221, 226, 367}); }
constexpr bool lacksRxSelect(uint32_t flexId) { return isOneOf(flexId, {289, 2891, 2893}); }
constexpr bool needsRegisterBit(uint32_t flexId) { return isOneOf(flexId, {179, 5179}); }

// The option bits of the image-reconstruction record.
enum ImageReconOption : uint32_t {
  kIrCallerOption = 0x1,
  kIrNormal = 0x2,
  kIrLineAverage = 0x4,
  kIrBaselineFrame = 0x8,
  kIrUntilFingerUp = 0x10,
  kIrWaitForFingerUp = 0x20,
  kIrOption40 = 0x40,
  kIrMidQuartileNormalize = 0x80,
};

// Appends the records of one command to its list.
class ListBuilder {
 public:
  ListBuilder(scsSensor_t* hSensor, scsSensorDevice_t& device, scsGetPrintCmd_t& cmd, pal::Log& log)
      : hSensor_{hSensor}, device_{device}, cmd_{cmd}, log_{log} {}

  qebResult_t build(const scsPrintConfig_t* pPrintCfg, bool addCalData, uint32_t irOption) {
    QEB_CHECK(readConfigValues(pPrintCfg));
    QEB_CHECK(addConfigRecords(pPrintCfg));
    QEB_CHECK(addCommonRecords(addCalData));
    if (isPellory()) QEB_CHECK(addPelloryRecords(irOption));
    if (cmd_.gpType == QEB_GETPRINT_TYPE_SENSOR_IR && device_.bFlashless != 0) {
      QEB_CHECK(scsGetBaseLineFrameParam(&device_, &cmd_, &device_.baselineInfo.slots[SCS_BASELINE_SLOT_PROCESSED]));
    }
    if (needsRegisterBit(device_.flexId) && cmd_.lineCount == 0) QEB_CHECK(UpdateGpRegister(hSensor_, &cmd_));

    const bool waitsForFinger =
        !has(QEB_GETPRINT_PARAM_NO_FINGER_DETECT) && cmd_.gpType != QEB_GETPRINT_TYPE_RAW && !isNavigation();
    return waitsForFinger ? pelloryGpUpdateWovarCalLnaOffset(device_, cmd_) : QEB_RESULT_OK;
  }

 private:
  bool has(uint32_t anyOfFlags) const { return (cmd_.gpFlags & anyOfFlags) != 0; }
  bool isPellory() const { return device_.productFamily == SCS_PRODUCT_FAMILY_PELLORY; }
  bool isNavigation() const { return cmd_.gpType == QEB_GETPRINT_TYPE_NAVIGATION; }

  qebResult_t findInConfig(qebFwParamId_t id, const qebFwParam_t*& record) const {
    return scsSensorFindPrintParam(config_.data(), configLength(), id, &record);
  }
  uint32_t configLength() const { return static_cast<uint32_t>(config_.size()); }

  qebResult_t append(pal::Bytes records) {
    scsGetPrintParam_t* entry = nullptr;
    QEB_CHECK(scsCreateGetprintParamEntry(records.data(), static_cast<uint32_t>(records.size()), &entry));
    cmd_.params.append(entry);
    return QEB_RESULT_OK;
  }

  qebResult_t readConfigValues(const scsPrintConfig_t* pPrintCfg) {
    uint32_t lineLength = 0;
    const std::pair<scsPrintConfigDataId_t, uint32_t*> values[] = {
        {SCS_PRINT_CFG_LINE_LENGTH, &lineLength},  {SCS_PRINT_CFG_ITEM7, &cmd_.printCfgItem7},
        {SCS_PRINT_CFG_SO_CLOCK, &cmd_.soClock},   {SCS_PRINT_CFG_SWIPE_SPEED, &cmd_.swipeSpeed},
        {SCS_PRINT_CFG_BIT_DEPTH, &cmd_.bitDepth},
    };
    for (const auto& [id, pValue] : values) {
      QEB_TRY_OR(log_, warn, scsSensorGetUint32DataFromPrintConfig(hSensor_, pPrintCfg, id, pValue),
                 "scsSensorGetUint32DataFromPrintConfig failed with status: %s\n");
    }
    cmd_.lineLength = static_cast<uint16_t>(lineLength);
    return QEB_RESULT_OK;
  }

  qebResult_t addConfigRecords(const scsPrintConfig_t* pPrintCfg) {
    uint8_t* pRecords = nullptr;
    uint32_t length = 0;
    QEB_TRY_OR(log_, warn, scsSensorGetPrintParamBlobFromPrintConfig(hSensor_, pPrintCfg, &pRecords, &length),
               "scsSensorGetPrintParamBlobFromPrintConfig failed with status: %s\n");
    if (pRecords == nullptr || length == 0) return QEB_RESULT_OK;

    QEB_CHECK(append({pRecords, length}));
    config_ = {cmd_.params.last->pData, cmd_.params.last->length};
    if (isPellory()) scsSensorEnableLineAvg(&device_, config_.data(), configLength(), useFastLineRate());
    return QEB_RESULT_OK;
  }

  bool useFastLineRate() const {
    if (has(QEB_GETPRINT_PARAM_SENSOR_IR)) return true;
    if (has(QEB_GETPRINT_PARAM_LINE_AVERAGE)) {
      const uint8_t target = fwVersionOf(device_).target;
      log_.warn("pSensorDevice->pFwVersion->target =%d\n", target);
      if (target == SCS_FW_TARGET_FPGA) log_.warn("FPGA Target do not use FastLineRate \n");
      return target != SCS_FW_TARGET_FPGA;
    }
    return has(QEB_GETPRINT_PARAM_BASELINE_FRAME) || device_.transport != PAL_TRANSPORT_SPI;
  }

  qebResult_t addCommonRecords(bool addCalData) {
    if (has(QEB_GETPRINT_PARAM_REPLY_CONFIG)) {
      QEB_TRY_OR(log_, warn, scsGetConfigReplyParam(&device_, &cmd_, QEBFW_PARAM_REPLY_CONFIGURATION),
                 "scsGetConfigReplyParam failed with status: %s\n");
    }
    if (addCalData) {
      QEB_TRY_OR(log_, warn, scsGetCalibrationDataParam(&device_, &cmd_),
                 "scsGetCalibrationDataParam failed with status: %s\n");
    }
    QEB_TRY_OR(log_, warn, scsGetMotionParam(&device_, &cmd_, 0), "scsGetMotionParam failed with status: %s\n");
    if (has(QEB_GETPRINT_PARAM_ENCRYPT)) {
      QEB_TRY_OR(log_, warn, scsGetSecurityParam(&device_, &cmd_), "scsGetSecurityParam failed with status: %s\n");
    }
    if (!has(QEB_GETPRINT_PARAM_NO_FINGER_DETECT)) {
      QEB_TRY_OR(log_, warn, scsGetFpDetectParam(&device_, &cmd_), "scsGetFpDetectParam failed with status: %s\n");
    }
    return QEB_RESULT_OK;
  }

  qebResult_t addPelloryRecords(uint32_t irOption) {
    QEB_CHECK(addAcmCem());
    if (has(QEB_GETPRINT_PARAM_SENSOR_IR | QEB_GETPRINT_PARAM_LINE_AVERAGE | QEB_GETPRINT_PARAM_BASELINE_FRAME)) {
      QEB_CHECK(addImageRecon(irOption));
    } else if (device_.transport == PAL_TRANSPORT_SPI && needsTableOffset(device_.flexId)) {
      constexpr uint8_t kTableOffsetZero[] = {QEBFW_PARAM_TSTBLOFF, 0, 4, 0, 0, 0, 0, 0};
      QEB_CHECK(append(kTableOffsetZero));
    }
    if (has(QEB_GETPRINT_PARAM_WAKE_ON_FINGER)) QEB_CHECK(addWakeOnFinger());

    QEB_CHECK(scsGetLineUpdateParam(&device_, &cmd_, config_.data(), configLength(), cmd_.gpType));
    if (isNavigation()) return QEB_RESULT_OK;
    QEB_TRY_OR(log_, warn, scsGetBaselineParam(&device_, &cmd_, config_.data(), configLength()),
               "scsGetBaselineParam failed with status: %s\n");
    return QEB_RESULT_OK;
  }

  qebResult_t addAcmCem() {
    const qebFwParam_t* acm = nullptr;
    const qebFwParam_t* cem = nullptr;
    QEB_CHECK(findInConfig(QEBFW_PARAM_ACM_CONFIG, acm));
    QEB_CHECK(findInConfig(QEBFW_PARAM_CEM_CONFIG, cem));
    if (isNavigation()) {
      const qebFwParam_t* acmControl = nullptr;
      const qebFwParam_t* cemControl = nullptr;
      QEB_CHECK(findInConfig(QEBFW_PARAM_ACM_CONTROL, acmControl));
      QEB_CHECK(findInConfig(QEBFW_PARAM_CEM_CONTROL, cemControl));
      if (acmControl != nullptr && cemControl != nullptr) return QEB_RESULT_OK;
    }
    QEB_TRY_OR(log_, warn, scsGetAcmCemParam(&device_, &cmd_, acm, cem), "scsGetAcmCemParam failed with status: %s\n");
    return QEB_RESULT_OK;
  }

  qebResult_t addImageRecon(uint32_t irOption) {
    const qebFwParam_t* frame = nullptr;
    QEB_CHECK(findInConfig(QEBFW_PARAM_2D, frame));
    if (frame != nullptr && has(QEB_GETPRINT_PARAM_CAPTURE_CAPTURE_TILL_FU) &&
        has(QEB_GETPRINT_PARAM_CAPTURE_WAIT_FOR_FU)) {
      return log_.warn(QEB_RESULT_GEN_BAD_PARAM,
                       "Invalid parameters passed. Both QEB_GETPRINT_PARAM_CAPTURE_WAIT_FOR_FU and "
                       "QEB_GETPRINT_PARAM_CAPTURE_CAPTURE_TILL_FU passed \n");
    }
    const uint32_t mode = frame != nullptr ? SCS_IMAGE_RECON_2D : SCS_IMAGE_RECON_SWIPE;
    const uint32_t options = frame != nullptr ? frameOptions(irOption) : 0;
    QEB_TRY_OR(log_, warn, scsGetImageReconParam(&device_, &cmd_, mode, options),
               "scsGetImageReconParam failed with status: %s\n");
    return QEB_RESULT_OK;
  }

  uint32_t frameOptions(uint32_t irOption) const {
    uint32_t options = has(QEB_GETPRINT_PARAM_LINE_AVERAGE)     ? kIrLineAverage
                       : has(QEB_GETPRINT_PARAM_BASELINE_FRAME) ? kIrBaselineFrame
                                                                : kIrNormal;
    if (irOption == 1) options |= kIrCallerOption;
    if (has(QEB_GETPRINT_PARAM_CAPTURE_CAPTURE_TILL_FU)) options |= kIrUntilFingerUp;
    if (has(QEB_GETPRINT_PARAM_CAPTURE_WAIT_FOR_FU)) options |= kIrWaitForFingerUp;
    if (has(QEB_GETPRINT_PARAM_IR_OPTION_40)) options |= kIrOption40;
    if (has(QEB_GETPRINT_PARAM_MIDQUARTILE_BASED_NORMALIZE_ENABLE)) options |= kIrMidQuartileNormalize;
    return options;
  }

  qebResult_t addWakeOnFinger() {
    QEB_TRY_OR(log_, warn, scsGetWof2Param(&device_, &cmd_), "scsGetWof2Param failed with status: %s\n");
    if (has(QEB_GETPRINT_PARAM_AUTO_RESTART)) {
      QEB_TRY_OR(log_, warn, scsGetAutoRestartParam(&device_, &cmd_),
                 "scsGetAutoRestartParam failed with status: %s\n");
    }
    if (has(QEB_GETPRINT_PARAM_SCM_WAKE_ON_FINGER)) {
      log_.warn("scsGetScmWofParam enabled\n");
      QEB_TRY_OR(log_, warn, scsGetScmWofParam(&device_, &cmd_), "scsGetScmWofParam failed with status: %s\n");
    }
    if (hasWof2V3(device_)) {
      QEB_TRY_OR(log_, warn, scsGetWof2PeriodicCalParam(&device_, &cmd_),
                 "scsGetWof2PeriodicCalParam failed with status: %s\n");
      QEB_CHECK(addRxSelect());  // this firmware gets the record twice
    }
    return addRxSelect();
  }

  qebResult_t addRxSelect() {
    if (lacksRxSelect(device_.flexId)) return QEB_RESULT_OK;
    QEB_TRY_OR(log_, warn, scsGetWof2RxSelectParam(&device_, &cmd_),
               "scsGetWof2RxSelectParam failed with status: %s\n");
    return QEB_RESULT_OK;
  }

  scsSensor_t* hSensor_;
  scsSensorDevice_t& device_;
  scsGetPrintCmd_t& cmd_;
  pal::Log& log_;
  pal::MutableBytes config_;  // the command's own copy of the print configuration's records, which may be changed
};

}  // namespace
}  // namespace scs

qebResult_t scsSensorCreateGetFingerprintParams(scsSensor_t* hSensor, uint16_t lineCount, uint32_t gpType,
                                                uint32_t addCalData, uint32_t gpFlags, uint32_t irOption,
                                                const scsPrintConfig_t* pPrintCfg, scsGetPrintCmd_t* pCmd) {
  pal::Trace trace{scs::kSystemCommands};
  if (pPrintCfg == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid parameter pGetPrintCfg.\n");
  if (pCmd == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid parameter pCmdGetprint.\n");
  const scs::DeviceRef device{hSensor};
  if (!device) return trace.leave(device.error());

  *pCmd = {.lineCount = lineCount, .gpType = gpType, .gpFlags = gpFlags};
  const qebResult_t result =
      scs::ListBuilder{hSensor, *device, *pCmd, trace}.build(pPrintCfg, addCalData != 0, irOption);
  if (result != QEB_RESULT_OK) scsSensorFreeGetFingerprintParams(pCmd);
  return trace.leave(result);
}
