// How the firmware is to detect a finger and shape the capture. Nearly every value is a setting, so that a module can
// be tuned without a new library.
#include <iterator>

#include "dliUtil/ifsFrameSelParams.h"
#include "pal/os/palSettings.h"
#include "scs/config/scsParamEntry.h"
#include "scs/config/scsVariants.h"

using namespace scs;

namespace {

// ---- Finger detection

// The data of the finger-detect record. The fields bear the names of their settings.
struct FingerDetect {
  struct Table {
    uint16_t outcomes;
    uint8_t use_wovar;
    uint8_t use_asp;
  };
  Table dettbldown;
  Table dettblup;
  uint32_t wovar_ctrl;
  uint32_t wovar_fd_thresh;
  uint32_t wovar_fu_thresh;
  uint32_t asp_ctrl;
  uint32_t asp_fd_thresh;
  uint32_t asp_fu_thresh;
  uint16_t polltimedown;
  uint16_t polltimeup;
  uint8_t debouncedown;
  uint8_t debounceup;
  uint8_t pollsize;
  uint8_t useflash;

  void write(pal::MutableBytes data) const {
    pal::ByteWriter out{data};
    for (const Table& table : {dettbldown, dettblup}) out.u16(table.outcomes).u8(table.use_wovar).u8(table.use_asp);
    out.u32(wovar_ctrl).u32(wovar_fd_thresh).u32(wovar_fu_thresh);
    out.u32(asp_ctrl).u32(asp_fd_thresh).u32(asp_fu_thresh);
    out.u16(polltimedown).u16(polltimeup).u8(debouncedown).u8(debounceup).u8(pollsize).u8(useflash);
  }
};
constexpr uint32_t kFingerDetectLength = 40;

constexpr uint32_t kDownOutcomes = 0xB2FB;
constexpr uint32_t kUpOutcomes = 0x22F2;
constexpr uint32_t kDebounceDown = 1;
constexpr uint32_t kDebounceUp = 9;
constexpr uint32_t kPollTimeUpUs = 60000;

// A field takes the low bytes of its setting.
template <typename Field>
void load(Field& field, const char* name, uint32_t fallback) {
  field = static_cast<Field>(pal::Setting{pal::kKeyFDetect, name, fallback}.read());
}

// Full sensitivity triggers at the variant's lower variance level, none at its higher.
uint32_t varianceLevel(const scsSensorDevice_t& device) {
  return device.wovarLevelLow +
         (100 - device.fdetectSensitivity) * (device.wovarLevelHigh - device.wovarLevelLow) / 100;
}

void loadCaptureSettings(FingerDetect& detect, const scsSensorDevice_t& device, bool tenMicroUnits) {
  const uint32_t level = varianceLevel(device);
  load(detect.wovar_fu_thresh, "fdetect_wovar_fu_thresh", device.flexId == 237 ? 0xA000F : level + 0x9FFE0);
  load(detect.wovar_fd_thresh, "fdetect_wovar_fd_thresh", level + 0x20000);
  load(detect.debounceup, "fdetect_debounceup", kDebounceUp);
  load(detect.debouncedown, "fdetect_debouncedown", kDebounceDown);
  load(detect.polltimeup, "fdetect_polltimeup", tenMicroUnits ? kPollTimeUpUs / 10 : kPollTimeUpUs);
  load(detect.dettbldown.outcomes, "fdetect_dettbldown_outcomes", kDownOutcomes);
  load(detect.dettblup.outcomes, "fdetect_dettblup_outcomes", kUpOutcomes);
}

void loadNavigationSettings(FingerDetect& detect) {
  constexpr uint32_t kThreshold = 0x401F0;
  load(detect.dettbldown.outcomes, "nav_fdetect_dettbldown_outcomes", kDownOutcomes);
  load(detect.dettblup.outcomes, "nav_fdetect_dettblup_outcomes", kUpOutcomes);
  load(detect.wovar_fu_thresh, "nav_fdetect_wovar_fu_thresh", kThreshold);
  load(detect.wovar_fd_thresh, "nav_fdetect_wovar_fd_thresh", kThreshold);
  load(detect.debounceup, "nav_fdetect_debounceup", kDebounceUp);
  load(detect.debouncedown, "nav_fdetect_debouncedown", kDebounceDown);
  load(detect.polltimeup, "nav_fdetect_polltimeup", kPollTimeUpUs);
}

FingerDetect loadFingerDetect(const scsSensorDevice_t& device, uint32_t gpType, bool tenMicroUnits) {
  FingerDetect detect{};
  if (gpType == QEB_GETPRINT_TYPE_NAVIGATION) {
    loadNavigationSettings(detect);
  } else {
    loadCaptureSettings(detect, device, tenMicroUnits);
  }
  load(detect.dettbldown.use_wovar, "fdetect_dettbldown_use_wovar", 15);
  load(detect.dettbldown.use_asp, "fdetect_dettbldown_use_asp", 0);
  load(detect.dettblup.use_wovar, "fdetect_dettblup_use_wovar", 15);
  load(detect.dettblup.use_asp, "fdetect_dettblup_use_asp", 0);
  load(detect.wovar_ctrl, "fdetect_wovar_ctrl", 0x30);
  load(detect.asp_ctrl, "fdetect_asp_ctrl", 0x8001);
  load(detect.asp_fd_thresh, "fdetect_asp_fd_thresh", 0x20A);
  load(detect.asp_fu_thresh, "fdetect_asp_fu_thresh", 0x190B);
  load(detect.polltimedown, "fdetect_polltimedown", tenMicroUnits ? 10000 : 50000);
  load(detect.pollsize, "fdetect_pollsize", 16);
  load(detect.useflash, "fdetect_useflash", 0);
  return detect;
}

void logFingerDetect(const pal::Log& log, const FingerDetect& detect, bool tenMicroUnits) {
  log.status("[WOVAR]wovar_fd_thresh= 0x%X, wovar_fu_thresh= 0x%X, dettbldown.outcomes 0x%x, dettblup.outcomes 0x%x\n",
             detect.wovar_fd_thresh, detect.wovar_fu_thresh, detect.dettbldown.outcomes, detect.dettblup.outcomes);
  log.status(tenMicroUnits ? "[WOVAR]polltimedown = %d (*10us),  polltimeup = %d (*10us),  pollsize = %d, "
                             "debouncedown = %d us, debounceup = %d us\n"
                           : "[WOVAR]polltimedown = %d us,  polltimeup = %d us,  pollsize = %d, "
                             "debouncedown = %d us, debounceup = %d us\n",
             detect.polltimedown, detect.polltimeup, detect.pollsize, detect.debouncedown, detect.debounceup);
}

// ---- ACM and CEM

constexpr pal::Setting<> kAcmWords[] = {
    {pal::kKeyAcmCem, "acm_ctrl", 0xFFFF1E},
    {pal::kKeyAcmCem, "acm_cull_pix_test1", 0xBD0A},
    {pal::kKeyAcmCem, "acm_cull_total_thresh_test1", 0x69},
    {pal::kKeyAcmCem, "acm_params_test2", 0x3A98EC},
    {pal::kKeyAcmCem, "acm_params_test3a", 0x3875C1},
    {pal::kKeyAcmCem, "acm_params_test3b", 0x2191CE},
    {pal::kKeyAcmCem, "acm_params_test3c", 0xC},
    {pal::kKeyAcmCem, "acm_params_test5_md", 0x30201},
    {pal::kKeyAcmCem, "acm_params_test5_ncca", 0x2B2727},
    {pal::kKeyAcmCem, "acm_params_test5_nccb", 0x2F1F1F27},
    {pal::kKeyAcmCem, "acm_params_test5_nccc", 0x10080810},
    {pal::kKeyAcmCem, "acm_params_test5_nccc2", 0x17},
};
constexpr uint32_t kAcmLength = 4 * std::size(kAcmWords);

struct CemWord {
  const char* name;
  uint32_t inMode2;
  uint32_t inOtherModes;

  uint32_t read(uint32_t mode) const {
    return pal::Setting{pal::kKeyAcmCem, name, mode == 2 ? inMode2 : inOtherModes}.read();
  }
};

constexpr CemWord kCemControl{"cem_ctrl", 0x20114F2, 0x30B1232};
constexpr CemWord kCemParameters[] = {
    {"cem_ctl_corr_params", 0x83001130, 0x83000111},
    {"cem_ctl_opt_params_x1", 0x1F1F4E07, 0},
    {"cem_ctl_opt_params_x2", 0x4E0D, 0},
    {"cem_ctl_opt_params_y", 0x1F003F03, 0},
    {"cem_ctl_srchspc_lag", 0x41078302, 0x1000E383},
    {"cem_ctl_srchspc_win", 0x18C058C, 0x18C0849},
};
constexpr uint32_t kCemLength = 4 * (1 + std::size(kCemParameters));

uint32_t cemControlWord(uint32_t mode) {
  constexpr uint32_t kModeShift = 9;
  constexpr uint32_t kModeMask = 3U << kModeShift;
  if (mode == 0) return 0;
  const uint32_t word = kCemControl.read(mode);
  return mode == 2 ? word : (word & ~kModeMask) | (mode << kModeShift & kModeMask);
}

bool isAcmEnabled(const scsGetPrintCmd_t& command) {
  if (command.gpType == QEB_GETPRINT_TYPE_RAW) return false;
  if (command.gpType == QEB_GETPRINT_TYPE_NAVIGATION) return true;
  return pal::Setting<bool>{pal::kKeyAcmCem, "acm", (command.gpFlags & QEB_GETPRINT_PARAM_ACM) != 0}.read();
}

uint32_t cemModeOf(const scsGetPrintCmd_t& command) {
  if (command.gpType == QEB_GETPRINT_TYPE_RAW) return 0;
  if (command.gpType == QEB_GETPRINT_TYPE_NAVIGATION) return 2;
  uint32_t asked = 0;
  if ((command.gpFlags & QEB_GETPRINT_PARAM_CEM_1) != 0) {
    asked = 1;
  } else if ((command.gpFlags & QEB_GETPRINT_PARAM_CEM_2) != 0) {
    asked = 2;
  }
  return pal::Setting{pal::kKeyAcmCem, "cem", asked}.read();
}

// ---- Image reconstruction on the sensor

constexpr uint32_t kSwipeReconLength = 24;
constexpr uint32_t kFrameReconLength = 28;
constexpr uint32_t kReconHeadLength = 4;
constexpr uint32_t kIrFlagBaselineFrame = 0x8;

constexpr pal::Setting kSwipeIrFlags{pal::kKeyIr, "irFlags", 0xE2D01};
constexpr pal::Setting kEnableAsp{pal::kKeyCapture, "enableASP", 0};

void writeSwipeRecon(pal::ByteWriter& out, const dliFlexInfo_t* flex) {
  constexpr uint32_t kUnknownColumns = 200;
  constexpr uint32_t kUnknownResolution = 508;
  constexpr uint32_t kImageRows = 400;
  constexpr uint16_t kFirmwareTuning[] = {0, 16, 10000, 14800, 8};

  out.u32(kSwipeIrFlags.read());
  out.u16(flex != nullptr ? flex->columns : kUnknownColumns).u16(kImageRows);
  out.u16(flex != nullptr ? flex->resolutionX : kUnknownResolution);
  for (const uint16_t value : kFirmwareTuning) out.u16(value);
}

void writeFrameRecon(pal::ByteWriter& out, const dliFlexInfo_t& flex, uint32_t irFlags) {
  ifsFrameSelParams_t selection{};
  ReadFrameSelectionParams(&selection, flex.pFrameSelParam, &flex, (irFlags & kIrFlagBaselineFrame) != 0 ? 1 : 0);
  out.u32(irFlags).u16(flex.columns).u16(flex.rows).u16(flex.resolutionX).u16(selection.pgaGainVarThresh);
  out.u16(selection.fingerPresentThresh).u16(selection.fingerAbsentThresh);
  out.u8(selection.fingerPresentPct).u8(selection.fingerLiftPct).u8(selection.fingerPresentVarThresh);
  out.u8(selection.fastSettleThresh).u8(selection.settleThresh).u8(selection.maxFramesWithoutFinger);
  out.u8(selection.samplingStep).u8(selection.rxRepeat);
}

}  // namespace

void InitPelloryFdetect(scsSensorDevice_t* pDevice, uint8_t* pData, uint32_t mode, uint32_t tenMicroUnits) {
  const FingerDetect detect = loadFingerDetect(*pDevice, mode, tenMicroUnits != 0);
  detect.write({pData, kFingerDetectLength});
  logFingerDetect(pal::Log{kSystemGeneral}, detect, tenMicroUnits != 0);
}

qebResult_t scsGetFpDetectParam(scsSensorDevice_t* pDevice, scsGetPrintCmd_t* pCmd) {
  pal::Trace trace{kSystemGeneral};
  if (pCmd->gpType == QEB_GETPRINT_TYPE_RAW) return trace.leave(QEB_RESULT_OK);

  const uint32_t tenMicroUnits = pCmd->gpFlags & QEB_GETPRINT_PARAM_FINGER_DETECT_10US;
  const uint32_t id = tenMicroUnits != 0 ? QEBFW_PARAM_FDETECT_10US : QEBFW_PARAM_FDETECT;
  return trace.leave(appendRecord(*pCmd, id, kFingerDetectLength, [&](pal::MutableBytes data) {
    if (pDevice->productFamily != SCS_PRODUCT_FAMILY_PELLORY) return;
    InitPelloryFdetect(pDevice, data.data(), pCmd->gpType, tenMicroUnits);
  }));
}

void InitAcmControlParams(uint8_t* pData, uint32_t enable) {
  pal::ByteWriter out{{pData, kAcmLength}};
  out.u32(enable != 0 ? kAcmWords[0].read() : 0);
  for (const auto& word : std::span{kAcmWords}.subspan(1)) out.u32(word.read());
}

void InitCemControlParams(uint8_t* pData, uint32_t cemMode) {
  pal::ByteWriter out{{pData, kCemLength}};
  out.u32(cemControlWord(cemMode));
  for (const CemWord& word : kCemParameters) out.u32(word.read(cemMode));
}

void AdjustLineLen(uint32_t cemMode, const qebFwParam_t* pAcmConfig, uint16_t* pLineLength) {
  constexpr uint32_t kAcmConfigLength = 8;
  constexpr uint32_t kShortOverhead = 24;
  constexpr uint32_t kLongOverhead = 52;
  if (pAcmConfig == nullptr || pAcmConfig->id != QEBFW_PARAM_ACM_CONFIG || pAcmConfig->length != kAcmConfigLength)
    return;

  // The configuration holds three counts of 4-bit samples.
  pal::ByteReader in{pAcmConfig->data()};
  const uint32_t layout = in.u32();
  const uint32_t commonSamples = (layout >> 12 & 0x1F) + (layout >> 20 & 0xF);
  const uint32_t furtherSamples = in.u8();
  if (cemMode == 1) *pLineLength = static_cast<uint16_t>((commonSamples + furtherSamples) / 2 + kShortOverhead);
  if (cemMode == 2) *pLineLength = static_cast<uint16_t>(commonSamples / 2 + kLongOverhead);
  if (cemMode == 3) *pLineLength = static_cast<uint16_t>(*pLineLength + kLongOverhead);
}

qebResult_t scsGetAcmCemParam(scsSensorDevice_t* /*pDevice*/, scsGetPrintCmd_t* pCmd, const qebFwParam_t* pAcmConfig,
                              const qebFwParam_t* pCemConfig) {
  pal::Trace trace{kSystemGeneral};
  if (pAcmConfig == nullptr) return trace.leave(QEB_RESULT_OK);
  const bool acm = isAcmEnabled(*pCmd);
  const uint32_t cemMode = pCemConfig != nullptr ? cemModeOf(*pCmd) : 0;
  const uint32_t size =
      (acm ? kFwParamHeaderSize + kAcmLength : 0) + (cemMode != 0 ? kFwParamHeaderSize + kCemLength : 0);
  if (size == 0) return trace.leave(QEB_RESULT_OK);

  ParamEntry entry;
  QEB_TRY(trace, entry.create(size));
  pal::ByteWriter out{entry.bytes()};
  if (acm) InitAcmControlParams(beginRecord(out, QEBFW_PARAM_ACM_CONTROL, kAcmLength).reserve(kAcmLength).data(), 1);
  if (cemMode != 0) {
    InitCemControlParams(beginRecord(out, QEBFW_PARAM_CEM_CONTROL, kCemLength).reserve(kCemLength).data(), cemMode);
  }
  if (pCmd->gpType != QEB_GETPRINT_TYPE_NAVIGATION) AdjustLineLen(cemMode, pAcmConfig, &pCmd->lineLength);
  entry.appendTo(*pCmd);
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t scsGetASPParam(scsSensorDevice_t* /*pDevice*/, scsGetPrintCmd_t* pCmd) {
  pal::Trace trace{kSystemGeneral};
  if (kEnableAsp.read() == 0) return trace.warn(QEB_RESULT_OK, "disabling ASP\n");
  QEB_TRY_OR(trace, warn, appendEmptyRecord(*pCmd, QEBFW_PARAM_ENABLE_ASP),
             "Failed to create param entry for ASP param\n");
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t scsGetImageReconParam(scsSensorDevice_t* pDevice, scsGetPrintCmd_t* pCmd, uint32_t mode, uint32_t irFlags) {
  pal::Trace trace{kSystemGeneral};
  if (pCmd == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid parameter pCmdGetprint.\n");
  const bool frames = mode == SCS_IMAGE_RECON_2D;
  const dliFlexInfo_t* flex = dliFindFlexInfo(pDevice->flexId);
  if (frames && flex == nullptr) return trace.leave(QEB_RESULT_GEN_NULL_POINTER);

  const auto fill = [&](pal::MutableBytes data) {
    pal::ByteWriter out{data};
    out.u16(mode).u16(data.size() - kReconHeadLength);
    if (frames) {
      writeFrameRecon(out, *flex, irFlags);
    } else {
      writeSwipeRecon(out, flex);
    }
  };
  QEB_TRY(trace, appendRecord(*pCmd, QEBFW_PARAM_IMAGE_RECON, frames ? kFrameReconLength : kSwipeReconLength, fill));
  QEB_TRY_OR(trace, warn, scsGetASPParam(pDevice, pCmd), "Failed to set ASP param for getprint command\n");
  return trace.leave(QEB_RESULT_OK);
}
