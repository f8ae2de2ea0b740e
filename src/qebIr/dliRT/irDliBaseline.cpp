// The baseline of a capture. A missing or bad one marks the image but never stops the capture.

#include "qebIr/dliRT/irDliCtx.h"

using namespace dliRT;

namespace {

constexpr uint16_t kAveragingVariants[] = {179, 181, 225, 228, 234, 237, 2181, 2225, 4181, 5179, 6181, 8181};

qebResult_t processReplayedBaseline(irDliCtx_t& h) {
  pal::Log log{kSystemImager};
  const scsPrintConfigurationData_t& replay = *h.pReplay;
  const dliFlexInfo_t* flex = dliFindFlexInfo(replay.flexId);
  if (flex == nullptr)
    return log.warn(QEB_RESULT_GEN_NULL_POINTER, "flex info is null for flex id %d.\n", replay.flexId);

  uint32_t variance = replay.baselineVariance;
  const qebBlobData_s table = replayedTable(replay, *flex);
  const auto process = [&](scsBaselineData_t& raw) {
    return ProcessBaselineData(flex, table.pData, table.length, replay.getPrint.bitDepth, h.headerLength, &raw,
                               &variance, &h.baseline.slots[SCS_BASELINE_SLOT_PROCESSED], 1);
  };
  scsBaselineData_t& captured = h.baseline.slots[SCS_BASELINE_SLOT_CAPTURED];
  scsBaselineData_t& first = h.baseline.slots[SCS_BASELINE_SLOT_FIRST];
  if (captured.pData == nullptr) return QEB_RESULT_OK;
  qebResult_t result = process(captured);
  if (result == QEB_RESULT_OK && captured.status != scsBaselineStatusValid && first.pData != nullptr &&
      replay.baselineInfo.slots[SCS_BASELINE_SLOT_FIRST].pData != nullptr) {
    result = process(first);
  }
  QEB_TRY_OR(log, warn, result, "ProcessBaselineData failed with return value %s\n");
  return QEB_RESULT_OK;
}

void copyDeviceBaseline(irDliCtx_t& h) {
  scsFreeBaseLineInfo(&h.baseline);
  scsBaselineInfo_t* info = nullptr;
  if (scsSensorGetBaseLineInfo(h.hSensor, &info) == QEB_RESULT_OK) scsCloneBaseLineInfo(info, &h.baseline);
}

void dropBaseline(irDliCtx_t& h) {
  h.baselineBuffer.reset();
  h.descriptor.baseline = nullptr;
}

// False if the slot cannot fill the engine's baseline.
bool takeBaseline(irDliCtx_t& h, const scsBaselineData_t& slot) {
  if (slot.pData == nullptr || uint64_t{slot.width} * slot.height < h.baselineBuffer.size()) return false;
  std::copy_n(slot.pData, h.baselineBuffer.size(), h.baselineBuffer.data());
  return true;
}

bool hasBaselineBuffer(const irDliCtx_t& h) {
  if (!h.baselineBuffer) pal::Log{kSystemImager}.warn("Baseline data is not provided. Nothing to validate.\n");
  return static_cast<bool>(h.baselineBuffer);
}

bool ValidateBaselineData(irDliCtx_t& h) {
  const pal::Log log{kSystemImager};
  if (!hasBaselineBuffer(h)) return false;
  const qebResult_t result =
      h.hSensor != nullptr ? scsSensorGetBaselineVariance(h.hSensor, &h.baselineVariance) : QEB_RESULT_OK;
  if (result != QEB_RESULT_OK) {
    log.warn("scsSensorGetBaselineVariance failed with return value %s\n", DbgQebResult(result));
    log.error("Failed to validate baseline data\n");
    dropBaseline(h);
    return false;
  }
  const scsBaselineData_t& processed = h.baseline.slots[SCS_BASELINE_SLOT_PROCESSED];
  if (processed.status == scsBaselineStatusValid && takeBaseline(h, processed)) return true;
  log.warn("Provided baseline data is invalid.\n");
  return false;
}

bool ValidateBaselineData2D(irDliCtx_t& h) {
  const pal::Log log{kSystemImager};
  if (!hasBaselineBuffer(h)) return false;
  const scsBaselineData_t& processed = h.baseline.slots[SCS_BASELINE_SLOT_PROCESSED];
  const scsBaselineData_t& source =
      processed.pData != nullptr ? processed : h.baseline.slots[SCS_BASELINE_SLOT_CAPTURED];
  if (source.pData == nullptr) {
    log.warn("Baseline data is NULL. Using 128 flat image instead\n");
    dropBaseline(h);
    return true;
  }
  const bool valid = processed.status == scsBaselineStatusValid && processed.pData != nullptr;
  if ((valid || h.flexId == kFlexIdUnvalidated) && takeBaseline(h, source)) return true;

  const qebResult_t result = h.hSensor != nullptr ? scsSensorSetRecalibrationStatus(h.hSensor) : QEB_RESULT_OK;
  if (result != QEB_RESULT_OK)
    log.warn("scsSensorSetRecalibrationStatus failed with return value %s\n", DbgQebResult(result));
  return false;
}

qebResult_t showBaseline(irDliCtx_t& h) {
  if (!h.baselineBuffer) return QEB_RESULT_OK;
  qebImage_t image{.magic = {'Q', 'I', 'M', 'G'},
                   .rows = h.descriptor.rowsPerFrame,
                   .columns = h.descriptor.lineLength,
                   .dataSize = h.baselineBuffer.size(),
                   .allocSize = h.baselineBuffer.size(),
                   .imagerInfo1 = DLI_LINE_HEADER_LENGTH};
  image.pPixels = h.baselineBuffer.data();
  return h.notify(QEB_IR_CLIENT_BASELINE, &image);
}

qebResult_t startFrameSelection(irDliCtx_t& h, uint32_t ifsFlags) {
  ifsFlags |= h.captureFlags & (FRAME_SEL_FLAG_WAIT_FOR_LIFT | FRAME_SEL_FLAG_FORCE_FINGER_UP);
  if (h.flexId == 365) ifsFlags |= FRAME_SEL_FLAG_FLEX_365;
  if (h.isOneOf(kAveragingVariants)) {
    ifsFlags |= FRAME_SEL_FLAG_TWO_FRAME_AVERAGE;
    pal::Log{kSystemImager}.status("\t **** ifsFlags |= FRAME_SEL_FLAG_TWO_FRAME_AVERAGE *** \n");
  }
  const dliFlexInfo_t& flex = *h.pFlexInfo;
  IFSinitFrameSelectionEnv(&h.frameSelection, flex.rows, flex.columns, 0, flex.pFrameSelParam, ifsFlags);
  QEB_CHECK(showBaseline(h));
  uint32_t quality = 0;
  return IFSselect2DBestFrame(&h.frameSelection, nullptr, IFS_PURPOSE_RESET, &quality);
}

}  // namespace

qebResult_t dliRT::installBaseline(irDliCtx_t& h) {
  if (h.hSensor != nullptr) {
    copyDeviceBaseline(h);
  } else if (h.pReplay != nullptr) {
    QEB_CHECK(processReplayedBaseline(h));
  }

  const bool good = h.isFrameSensor() ? ValidateBaselineData2D(h) : ValidateBaselineData(h);
  if (!good) h.pImage->quality |= QEB_IR_QUALITY_BAD_BASELINE;
  if (!h.isFrameSensor()) return QEB_RESULT_OK;
  if (good) return startFrameSelection(h, 0);
  dropBaseline(h);
  pal::Log{kSystemImager}.error("Failed to validate 2D baseline data\n");
  return startFrameSelection(h, FRAME_SEL_FLAG_BAD_BASELINE);
}
