#include "qebIr/dliRT/frame/qebIRreconFrame.h"

#include "pal/os/palTime.h"
#include "qebIr/dliRT/frame/frameLevels.h"

using namespace dliRT;
using qebObjects::pixels;

namespace {

constexpr uint32_t kRowIndexByte = 2;
constexpr uint32_t kFrameNumberByte = 3;
constexpr uint32_t kFlexIdRightAligned = 221;

bool hasFlag(const irDliCtx_t& h, qebIrFlag_t flag) { return (h.engineFlags & flag) != 0; }
bool hasFlag(const irDliCtx_t& h, ifsFrameSelFlag_t flag) { return (h.frameSelection.ifsFlags & flag) != 0; }
bool canTakeFrames(const irDliCtx_t* h) { return h != nullptr && h->pFrameImage; }

void finishCapture(irDliCtx_t& h) {
  h.frameState = IR_DLI_FRAME_FINISHED;
  h.state = IR_DLI_CAPTURED;
}

// ---- Assembling

// The sensor sends nothing until it feels a finger.
void startCollecting(irDliCtx_t& h) {
  h.frameState = IR_DLI_FRAME_COLLECTING;
  if (!hasFlag(h, FRAME_SEL_FLAG_FORCE_FINGER_UP)) return;
  const uint32_t elapsedMs = palGetTickCount() - h.frameSelection.startTick;
  pal::Log{kSystemImager}.status("Finger down detected after %d ms\n", elapsedMs);
  if (awaitLiftIfEarly(h.frameSelection, elapsedMs)) h.frameEventPending = true;
}

struct RowLabel {
  uint32_t index;  // from 1; 0 for a line before the first row
  uint32_t frame;
};

RowLabel labelOf(const irDliCtx_t& h, const uint8_t* row, uint32_t linesPerFrame) {
  const RowLabel next{h.rowsCollected + 1, h.frameNumber};
  if (row[0] != kLineStart || row[1] != kScanlineTag) return next;
  const uint32_t index = row[kRowIndexByte];
  const uint32_t frame = row[kFrameNumberByte];
  if (linesPerFrame > UINT8_MAX && frame == h.frameNumber && index < h.rowsCollected) return next;  // it has wrapped
  return {index - std::min(index, h.rowOffset), frame};
}

uint8_t* frameRow(const irDliCtx_t& h, uint32_t number) {
  return pixels(*h.pFrameImage).data() + h.pRowMap[number - 1] * h.pFrameImage->columns;
}

void accumulateRow(irDliCtx_t& h, const uint8_t* samples, uint32_t index) {
  const std::span<uint16_t> sums = h.pRowAccumulator.span();
  if (h.repeatIndex == 0) std::ranges::fill(sums, 0);
  for (size_t column = 0; column < sums.size(); ++column) sums[column] += samples[column];
  if (++h.repeatIndex < h.repeatCount) return;
  h.repeatIndex = 0;
  if (index < h.repeatCount) return;
  std::ranges::transform(sums, frameRow(h, index / h.repeatCount),
                         [&](uint32_t sum) { return static_cast<uint8_t>(sum / h.repeatCount); });
}

void storeRow(irDliCtx_t& h, pal::Bytes row, uint32_t index) {
  const uint32_t columns = h.pFrameImage->columns;
  if (h.repeatCount == 0) {
    std::copy_n(&row[DLI_LINE_HEADER_LENGTH], columns, frameRow(h, index));
  } else {
    accumulateRow(h, &row[h.flexId == kFlexIdRightAligned ? row.size() - columns : DLI_LINE_HEADER_LENGTH], index);
  }
  ++h.rowsCollected;
}

qebResult_t examineFrame(irDliCtx_t& h, uint32_t* pSameFrame, uint32_t* pDone) {
  qebImage_t& frame = *h.pFrameImage;
  irDliRTEnhanceFrame(pixels(frame).data(), frame.columns, frame.rows, h.dataEncoder.encoding, &h.baseline);
  uint32_t quality = 0;
  const ifsPurpose_t purpose = h.printMode == IR_DLI_PRINT_ENROLL ? IFS_PURPOSE_ENROLL : IFS_PURPOSE_MATCH;
  return irDliRTDetectFrame(&h, purpose, &quality, pSameFrame, pDone);
}

// ---- Selecting

qebResult_t runSelection(irDliCtx_t& h, uint32_t purpose, uint32_t* pQuality) {
  const qebImage_t& frame = *h.pFrameImage;
  pal::Buffer<uint8_t> levelled;
  QEB_CHECK(levelled.allocate(frame.dataSize));
  prenormalizeFrame(pixels(frame).data(), levelled.data(), frame.columns, frame.rows, kMidGrey);
  return IFSselect2DBestFrame(&h.frameSelection, levelled.data(), purpose, pQuality);
}

uint32_t runFinalPass(irDliCtx_t& h) {
  h.pImage->quality = h.pFrameImage->quality = 0;
  qebDoIR(&h.engine(), nullptr, nullptr);
  return h.pImage->quality;
}

// The engine works in the frame itself, and the client gets each one.
qebResult_t passFrameOn(irDliCtx_t& h, uint32_t* pQuality) {
  if (!hasFlag(h, QEB_IR_KEEP_SELECTING)) h.frameSelection.selection = SELECTION_NONE;
  if (h.pImage == nullptr) return QEB_RESULT_GEN_NULL_POINTER;
  qebImage_t& frame = *h.pFrameImage;
  *pQuality = frame.quality = runFinalPass(h);
  frame.swipeSpeed = h.pImage->swipeSpeed;
  frame.imagerFlag = 1;
  return h.notify(QEB_IR_CLIENT_BASELINE, &frame);
}

void keepFrame(irDliCtx_t& h) { pal::copyBytes(qebObjects::pixelArea(*h.pImage), pixels(*h.pFrameImage)); }

// Puts the chosen pixels into the image, which holds the frame kept so far. Returns where the finger is.
qebIrFingerBounds_t takeChosenFrame(irDliCtx_t& h, const pal::Log& log) {
  const ifsFrameSelEnv_t& env = h.frameSelection;
  const qebImage_t& frame = *h.pFrameImage;
  qebImage_t& image = *h.pImage;
  image.rows = frame.rows;
  image.columns = frame.columns;
  image.dataSize = frame.dataSize;
  image.xResolution = frame.xResolution;
  image.yResolution = frame.yResolution;

  if (env.selection == USE_PREVIOUS) {
    log.status("Frame %d selected in USE_PREVIOUS\n", env.selectedFrame);
    return {env.selColStats.first, env.selColStats.last, env.selRowStats.first, env.selRowStats.last};
  }
  if (env.selection == USE_CURRENT) {
    log.status("Frame %d selected USE_CURRENT frame\n", env.selectedFrame);
    keepFrame(h);
  } else {
    log.status("Frame %d selected use current frame AVERAGE_FRAMES \n", env.selectedFrame);
    std::ranges::transform(pixels(image), pixels(frame), pixels(image).begin(),
                           [](uint8_t kept, uint8_t current) { return static_cast<uint8_t>((kept + current) / 2); });
  }
  return {env.prevColStats.first, env.prevColStats.last, env.prevRowStats.first, env.prevRowStats.last};
}

void makeImage(irDliCtx_t& h, uint32_t purpose, uint32_t* pQuality, uint32_t* pDone, const pal::Log& log) {
  if (h.pImage == nullptr) return log.warn("Invalid image pointer\n");
  qebImage_t& image = *h.pImage;
  const qebIrFingerBounds_t bounds = takeChosenFrame(h, log);
  const irDliSpan_t columns{bounds.left, bounds.right};
  const irDliSpan_t rows{bounds.top, bounds.bottom};
  image.imagerInfo0 = bounds.top;
  image.imagerInfo1 = bounds.bottom;
  irDliRTNormalizeFrame(pixels(image).data(), image.columns, image.rows, &columns, &rows);
  qebIRSetFingerBounds(&h.engine(), &bounds);
  *pQuality = runFinalPass(h);

  const ifsFrameSelEnv_t& env = h.frameSelection;
  const bool rejected = (*pQuality & QEB_IR_QUALITY_EMPTY_CANDIDATE) != 0 ||
                        (purpose == IFS_PURPOSE_ENROLL && (*pQuality & QEB_IR_QUALITY_POOR_IMAGE) != 0);
  if (rejected) *pQuality |= QEB_IMAGE_QUALITY_PROCESS_FAILED;
  log.status(
      rejected
          ? "################# Rejected frame selection at scan=%d sel=%d best=%d qual=0x%08x!!! #############\n"
          : "################# Successful frame selection at scan=%d sel=%d best=%d qual=0x%08x!!! #############\n",
      env.frameCount, env.selectedFrame, env.bestFrame, *pQuality);
  *pDone = 1;
  h.notify(QEB_IR_CLIENT_FRAME_SELECTED, &image);
  if (!hasFlag(h, FRAME_SEL_FLAG_WAIT_FOR_LIFT) && !hasFlag(h, QEB_IR_KEEP_SELECTING)) finishCapture(h);
}

void keepAsBest(irDliCtx_t& h, const pal::Log& log) {
  if (h.pImage == nullptr) return;
  log.status("This will be copied for previous *** best *** frame\n");
  keepFrame(h);
  h.frameSelection.selRowStats = h.frameSelection.prevRowStats;
  h.frameSelection.selColStats = h.frameSelection.prevColStats;
}

uint32_t qualityWithoutImage(const ifsFrameSelEnv_t& env, const pal::Log& log) {
  if (env.fastTouch == 1) {
    log.status("setting QEB_IMAGE_QUALITY_PROCESS_FAILED | QEB_IMAGE_QUALITY_TOO_FAST");
    return QEB_IMAGE_QUALITY_PROCESS_FAILED | QEB_IMAGE_QUALITY_TOO_FAST;
  }
  log.status("setting QEB_IMAGE_QUALITY_PROCESS_FAILED | QEB_IMAGE_QUALITY_PRESSURE_TOO_LIGHT");
  return QEB_IMAGE_QUALITY_PROCESS_FAILED | QEB_IMAGE_QUALITY_PRESSURE_TOO_LIGHT;
}

}  // namespace

qebResult_t irDliRTComposeFrame(irDliCtx_t* h, const uint8_t* row, uint32_t rowLength, uint32_t* pSameFrame,
                                uint32_t* pDone) {
  pal::Log log{kSystemImager};
  if (!canTakeFrames(h)) return QEB_RESULT_GEN_NULL_POINTER;
  if (h->frameState == IR_DLI_FRAME_FINISHED) return QEB_RESULT_OK;
  qebImage_t& frame = *h->pFrameImage;
  if (rowLength < DLI_LINE_HEADER_LENGTH + frame.columns)
    return log.warn(QEB_RESULT_GEN_BAD_PARAM, "Image line too short\n");

  const uint32_t linesPerRow = std::max(h->repeatCount, 1U);
  const uint32_t linesPerFrame = frame.rows * linesPerRow;
  const RowLabel label = labelOf(*h, row, linesPerFrame);
  if (label.index == 0 || label.index > linesPerFrame) {
    return log.warn(QEB_RESULT_GEN_BAD_PARAM, "row index out of range, rowIndex = %d\n", label.index);
  }
  if (h->frameState == IR_DLI_FRAME_AWAITING_ROW) {
    h->rowsCollected = (label.index - 1) / linesPerRow;
    std::fill_n(pixels(frame).data(), h->rowsCollected * frame.columns, kMidGrey);
    startCollecting(*h);
  }
  if (label.index == 1 && label.frame != h->frameNumber) {
    if (h->rowsCollected != 0 && h->rowsCollected < linesPerFrame) {
      log.warn("Incomplete frame received, linesCaptured = %d\n", h->rowsCollected);
    }
    h->frameState = IR_DLI_FRAME_COLLECTING;
    h->frameNumber = label.frame;
    h->rowsCollected = h->repeatIndex = 0;
  }
  if (h->frameState != IR_DLI_FRAME_COLLECTING) return QEB_RESULT_OK;

  storeRow(*h, {row, rowLength}, label.index);
  if (label.index != linesPerFrame) return QEB_RESULT_OK;
  log.status("Frame is ready rowIndex:%d maxRows: %d\n", label.index, linesPerFrame);
  h->frameState = IR_DLI_FRAME_COMPLETE;
  return h->rowsCollected == linesPerFrame ? examineFrame(*h, pSameFrame, pDone) : QEB_RESULT_OK;
}

qebResult_t irDliRTProcessFrame(irDliCtx_t* h, const uint8_t* /*data*/, uint32_t /*length*/, uint32_t* pSameFrame,
                                uint32_t* pDone) {
  if (!canTakeFrames(h)) return QEB_RESULT_GEN_NULL_POINTER;
  if (h->frameState == IR_DLI_FRAME_FINISHED) return QEB_RESULT_OK;
  if (h->frameState == IR_DLI_FRAME_AWAITING_ROW) startCollecting(*h);
  h->frameState = IR_DLI_FRAME_COMPLETE;
  return examineFrame(*h, pSameFrame, pDone);
}

qebResult_t irDliRTDetectFrame(irDliCtx_t* h, uint32_t purpose, uint32_t* pQuality, uint32_t* pSameFrame,
                               uint32_t* pDone) {
  pal::Trace trace{kSystemImager};
  if (!canTakeFrames(h)) return trace.leave(QEB_RESULT_GEN_NULL_POINTER);
  const ifsFrameSelEnv_t& env = h->frameSelection;
  const bool everyFrame = hasFlag(*h, QEB_IR_EVERY_FRAME);
  const bool keepSelecting = hasFlag(*h, QEB_IR_KEEP_SELECTING);

  const bool selects = env.selection != FINGER_LIFT && (!everyFrame || keepSelecting);
  const qebResult_t verdict = selects ? runSelection(*h, purpose, pQuality) : QEB_RESULT_OK;
  if (verdict == QEB_RESULT_SYS_OUT_OF_MEMORY) return trace.outOfMemory();
  *pSameFrame = env.detectFrame != 0 && env.detectFrame == env.frameCount;
  if (everyFrame) {
    QEB_TRY(trace, passFrameOn(*h, pQuality));
  } else if (verdict == QEB_RESULT_GEN_CANCELED) {
    finishCapture(*h);
    if (h->pImage != nullptr) h->pImage->quality = QEB_IR_QUALITY_NO_FINGER;
  }

  if (env.selection == AVERAGE_FRAMES && env.fingerState != FINGER_SETTLED) {
    trace.status("Frame not selected\n");
  } else if (env.selection == USE_CURRENT || env.selection == USE_PREVIOUS || env.selection == AVERAGE_FRAMES) {
    makeImage(*h, purpose, pQuality, pDone, trace);
  } else if (env.selection == SAVE_BEST) {
    keepAsBest(*h, trace);
  } else if (env.selection == FINGER_LIFT && !keepSelecting) {
    trace.status("################# Finger lift detected at scan=%d !!! #############\n", env.frameCount);
    finishCapture(*h);
  } else if (env.selection != SELECTION_REPORTED) {
    *pQuality = qualityWithoutImage(env, trace);
  }

  if (h->frameState != IR_DLI_FRAME_FINISHED) return trace.leave(QEB_RESULT_OK);
  QEB_TRY(trace, h->notify(QEB_IR_CLIENT_DATA_DONE));
  return trace.leave(h->notify(QEB_IR_CLIENT_CAPTURE_COMPLETE));
}

qebResult_t irDliRTPostProcessFrame(irDliCtx_t* h) {
  if (h == nullptr) return QEB_RESULT_GEN_NULL_POINTER;
  if (h->frameState == IR_DLI_FRAME_FINISHED) h->state = IR_DLI_IMAGE_READY;
  return QEB_RESULT_OK;
}
