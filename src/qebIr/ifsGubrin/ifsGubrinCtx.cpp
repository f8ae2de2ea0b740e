#include "qebIr/ifsGubrin/ifsGubrinCtx.h"

#include <cstdlib>

#include "qebIr/ifsGubrin/gubrinImageFixup.h"
#include "qebIr/ifsGubrin/ifsGubrinFrame.h"

using namespace ifsGubrin;

namespace {

// Percentages.
constexpr uint32_t kFairCoverage = 40;
constexpr int32_t kFairQuality = 60;
constexpr int32_t kSettledMatch = 75;
constexpr int32_t kQualityDrop = 10;
constexpr int32_t kMatchDrop = 5;
constexpr int32_t kGoodImageScore = 50;
constexpr int32_t kUsableImageScore = 40;

// Frame numbers.
constexpr uint32_t kGiveUpFrame = 5;
constexpr uint32_t kLastSettlingFrame = 10;
constexpr uint32_t kLastStrictFrame = 2;
constexpr uint32_t kFramesForMatchTrend = 4;

// How much a settled block may change from frame to frame. The longer a finger takes, the more is tolerated.
int32_t settleThreshold(uint32_t frameNumber) {
  constexpr int32_t kStrict = 2500;
  constexpr int32_t kPerFrame = 1000;
  return frameNumber <= kLastStrictFrame ? kStrict : kStrict + kPerFrame * static_cast<int32_t>(frameNumber);
}

// What one frame does to a context.
class FrameStep {
 public:
  FrameStep(ifsGubrinCtx_t& ctx, const pal::Log& log, bool endOfData) : ctx_{ctx}, log_{log}, endOfData_{endOfData} {}

  void run(const uint8_t* frame, const scsFrameDimension_t& dimension) {
    const bool hadSelection = !ctx_.selected.empty();
    if (!hadSelection) turnRing();
    extractFrame(frame, &dimension, ctx_.current.data(), ctx_.columns, ctx_.rows);
    measure();
    if (ctx_.singleFrame != 0) {
      takeOnlyFrame();
    } else {
      followFinger();
      ctx_.validFrames = ctx_.state == IFS_STATE_WAIT_FOR_FINGER ? 0 : ctx_.validFrames + 1;
    }
    ctx_.prevQuality = quality_;
    ++ctx_.frameCount;
    if (!hadSelection && !ctx_.selected.empty()) makeImage();
  }

  bool detected = false;
  bool settled = false;
  bool lifted = false;

 private:
  bool fingerPresent() const { return coverage_ != 0; }

  void turnRing() {
    std::swap(ctx_.oldest, ctx_.previous);
    std::swap(ctx_.previous, ctx_.current);
  }

  void measure() {
    const int16_t* frame = ctx_.current.data();
    coverage_ = getFingerCoverage(frame, ctx_.rows, ctx_.columns, 0, 0, kCoverageBlockColumns, kCoverageBlockRows, 0, 0,
                                  kCoveredVariance);
    quality_ = fingerPresent() ? getFrameQuality(frame, ctx_.rows, ctx_.columns) : 0;
    log_.status("Frame %d : isFingerPresent = %d (%d), frameQuality = %d, validFrames = %d\n", ctx_.frameCount,
                fingerPresent(), coverage_, quality_, ctx_.validFrames);
  }

  // `current` always stays a buffer: later frames and the transposition need one.
  void select(Frame& frame, const char* why, uint32_t frameNumber) {
    log_.status(why, frameNumber);
    ctx_.selected = std::move(frame);
    if (ctx_.current.empty()) ctx_.current = std::move(ctx_.previous);
  }

  void settleOn(Frame& frame, const char* why) {
    select(frame, why, ctx_.frameCount);
    settled = true;
    ctx_.state = IFS_STATE_FRAME_SELECTED;
  }

  void giveUp() {
    ctx_.quality = IFS_QUALITY_NO_FINGER;
    ctx_.state = IFS_STATE_DONE;
  }

  void leaveUnknownState() {
    log_.warn("Unknow IFS_STATE (%d)\n", ctx_.state);
    ctx_.state = IFS_STATE_DONE;
  }

  void takeOnlyFrame() {
    if (ctx_.state == IFS_STATE_DONE) return;
    if (ctx_.state != IFS_STATE_START) return leaveUnknownState();
    if (!fingerPresent()) {
      log_.status("blank image returned by FW.\n");
      return giveUp();
    }
    settleOn(ctx_.current, "current frame selected (%d)\n");
    ctx_.state = IFS_STATE_DONE;
  }

  void followFinger() {
    switch (ctx_.state) {
      case IFS_STATE_START:
      case IFS_STATE_WAIT_FOR_FINGER: return waitForFinger();
      case IFS_STATE_FINGER_DOWN: return fingerPresent() ? waitToSettle() : liftedUnsettled();
      case IFS_STATE_FRAME_SELECTED:
      case IFS_STATE_WAIT_FOR_FINGER_UP: return waitForFingerUp();
      case IFS_STATE_DONE: return;
      default: return leaveUnknownState();
    }
  }

  void waitForFinger() {
    if (coverage_ > kFairCoverage) {
      log_.status("finger down detected (%d)\n", ctx_.frameCount);
      detected = true;
      ctx_.state = IFS_STATE_FINGER_DOWN;
    } else if (ctx_.frameCount < kGiveUpFrame) {
      log_.status("waiting for finger after %d frames\n", ctx_.frameCount);
      ctx_.state = IFS_STATE_WAIT_FOR_FINGER;
    } else {
      log_.status("give up looking for finger after %d frames\n", ctx_.frameCount);
      giveUp();
    }
  }

  void liftedUnsettled() {
    lifted = true;
    if (ctx_.validFrames <= 1) {
      log_.status("Finger lifted prematurely (%d)\n", ctx_.frameCount);
      ctx_.state = IFS_STATE_WAIT_FOR_FINGER;
      return;
    }
    // The finger may have been on its way up in the previous frame already.
    if (ctx_.prevCoverage < kFairCoverage || ctx_.prevQuality < kFairQuality) {
      select(ctx_.oldest, "oldest frame selected due to finger lifted (%d)\n", ctx_.frameCount - 2);
    } else {
      select(ctx_.previous, "previous frame selected due to finger lifted (%d)\n", ctx_.frameCount - 1);
    }
    ctx_.state = IFS_STATE_DONE;
  }

  void waitToSettle() {
    const int32_t match = compareFrame(ctx_.previous.data(), ctx_.current.data(), ctx_.columns, ctx_.rows,
                                       settleThreshold(ctx_.frameCount));
    log_.status("frameSettled = %d\n", match >= kSettledMatch);
    const bool previousWasFair = ctx_.prevQuality >= kFairQuality;
    if (quality_ > 0 && match >= kSettledMatch) {
      settleOn(ctx_.current, "current frame selected (%d)\n");
    } else if (previousWasFair && ctx_.validFrames > 1 && ctx_.prevQuality > quality_ + kQualityDrop) {
      settleOn(ctx_.previous, "previous frame selected due to bad image quality (%d)\n");
    } else if (previousWasFair && ctx_.validFrames >= kFramesForMatchTrend && ctx_.prevMatch > match + kMatchDrop) {
      settleOn(ctx_.previous, "previous frame selected due to drop in match percent (%d)\n");
    } else if (endOfData_ || ctx_.frameCount >= kLastSettlingFrame) {
      settleOnTheBetter();
    }
    ctx_.prevMatch = match;
    ctx_.prevCoverage = coverage_;
  }

  void settleOnTheBetter() {
    if (coverage_ < kFairCoverage || quality_ < ctx_.prevQuality) {
      settleOn(ctx_.previous, endOfData_ ? "No more frame available, previous frame selected (%d)\n"
                                         : "previous frame selected after too many frames (%d)\n");
    } else {
      settleOn(ctx_.current, endOfData_ ? "No more frame available, current frame selected (%d)\n"
                                        : "current frame selected after too many frames (%d)\n");
    }
  }

  void waitForFingerUp() {
    ctx_.state = IFS_STATE_WAIT_FOR_FINGER_UP;
    if (fingerPresent()) return;
    log_.status("finger up detected (%d)\n", ctx_.frameCount);
    lifted = true;
    ctx_.state = IFS_STATE_DONE;
  }

  void makeImage() {
    int16_t* source = ctx_.selected.data();
    uint32_t rows = ctx_.rows;
    uint32_t columns = ctx_.columns;
    if (columns < rows) {
      gubrinImageRotate(source, ctx_.current.data(), rows, columns);
      source = ctx_.current.data();
      std::swap(rows, columns);
    }
    int32_t score = 0;
    uint32_t flags = 0;
    gubrinImageFixup_do(&ctx_, source, reinterpret_cast<uint8_t*>(ctx_.selected.data()), rows, columns, &score, &flags);
    log_.status("Finger coverage: %d  Image Quality: 0x%x \n", score, flags);
    ctx_.quality |= flags;
    if (score < kGoodImageScore) {
      log_.status("Finger coverage is low: %d\n", score);
      ctx_.quality |= TORV_IMG_REGION_LOW_COVERAGE;
    }
    if (std::abs(score) < kUsableImageScore) {
      log_.status("Finger coverage too low: %d\n", score);
      dropSelection();
    }
  }

  void dropSelection() {
    (ctx_.oldest.empty() ? ctx_.oldest : ctx_.previous) = std::move(ctx_.selected);
    ctx_.quality |= IFS_QUALITY_NO_FINGER;
    ctx_.state = IFS_STATE_DONE;
    settled = false;
  }

  ifsGubrinCtx_t& ctx_;
  const pal::Log& log_;
  bool endOfData_;
  uint32_t coverage_ = 0;
  int32_t quality_ = 0;
};

}  // namespace

qebResult_t ifsGubrinCtxInit(ifsGubrinCtx_t* pCtx, uint32_t columns, uint32_t rows, uint32_t singleFrame) {
  pal::Trace trace{kSystemImager};
  if (pCtx == nullptr) return trace.warn(QEB_RESULT_GEN_NULL_POINTER, "Invalid context pointer\n");
  new (pCtx) ifsGubrinCtx_t{.singleFrame = singleFrame, .columns = columns, .rows = rows};
  for (Frame* frame : {&pCtx->oldest, &pCtx->previous, &pCtx->current}) {
    if (frame->allocate(uint64_t{columns} * rows) != QEB_RESULT_OK) return trace.outOfMemory();
  }
  const qebResult_t result = gubrinImageFixup_init(pCtx);
  if (result != QEB_RESULT_OK) trace.warn("Failed to init resources to fixup gubrin image\n");
  return trace.leave(result);
}

qebResult_t ifsGubrinCtxCleanup(ifsGubrinCtx_t* pCtx) {
  pal::Trace trace{kSystemImager};
  if (pCtx == nullptr) return trace.warn(QEB_RESULT_GEN_NULL_POINTER, "Invalid context pointer\n");
  for (Frame* frame : {&pCtx->oldest, &pCtx->previous, &pCtx->current, &pCtx->selected}) frame->reset();
  return trace.leave(gubrinImageFixup_cleanup(pCtx));
}

qebResult_t ifsGubrinProcessFrame(ifsGubrinCtx_t* pCtx, const scsFrameDimension_t* pDimension, const uint8_t* frame,
                                  int32_t length, uint32_t endOfData, uint32_t* fingerDetected, uint32_t* fingerSettled,
                                  uint32_t* fingerOnSensor) {
  pal::Trace trace{kSystemImager};
  if (pCtx == nullptr) return trace.warn(QEB_RESULT_GEN_NULL_POINTER, "Invalid image reconstructor handle\n");
  if (pDimension == nullptr || !hasUsableWindow(*pDimension) || pDimension->activeLineCount != pCtx->rows ||
      pDimension->activePixelCount != pCtx->columns) {
    return trace.leave(QEB_RESULT_GEN_INVALID);
  }
  if (frame == nullptr || length < 0 || static_cast<uint64_t>(length) < rawFrameSize(*pDimension)) {
    return trace.leave(QEB_RESULT_OK);
  }

  FrameStep step{*pCtx, trace, endOfData != 0};
  step.run(frame, *pDimension);
  if (step.detected) *fingerDetected = 1;
  if (step.settled) *fingerSettled = 1;
  if (step.lifted) *fingerOnSensor = 1;
  return trace.leave(QEB_RESULT_OK);
}
