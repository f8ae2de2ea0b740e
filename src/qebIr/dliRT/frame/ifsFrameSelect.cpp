#include "qebIr/dliRT/frame/ifsFrameSelect.h"

#include "pal/os/palTime.h"
#include "qebIr/dliRT/engine/qebIRstate.h"

using namespace dliRT;

namespace {

constexpr uint32_t kHysteresis = 4;

// The verdict on one frame. The environment already holds this frame's statistics.
class Selector {
 public:
  Selector(ifsFrameSelEnv_t& env, uint32_t lineDelta, const pal::Log& log)
      : env_{env},
        params_{env.params},
        log_{log},
        lineDelta_{lineDelta},
        variance_{env.prevRowStats.average},
        percentAbove_{env.prevRowStats.count != 0 ? env.prevRowStats.above * 100 / env.prevRowStats.count : 0} {}

  bool CheckFingerState() const {
    const ifsVarStats_t& rows = env_.prevRowStats;
    const ifsVarStats_t& columns = env_.prevColStats;
    if (rows.count == 0 || columns.count == 0) return false;
    const int area = (columns.last - columns.first) * (rows.last - rows.first);
    const int coverage = area * 100 / (columns.count * rows.count) / (2 * params_.samplingStep);
    const int whereCovered = coverage != 0 ? variance_ * 100 / coverage : variance_;
    const bool down = variance_ > params_.fingerPresentThresh * 5 / 4 ||
                      (whereCovered > params_.fingerPresentThresh && coverage > params_.fingerPresentPct);
    log_.status("isFingerDown = %d, avgVariance = %d, fingerCoverage = %d\n", int{down}, variance_, coverage);
    return down;
  }

  void fingerPresent() {
    switch (env_.fingerState) {
      case FINGER_ABSENT:
      case FINGER_AWAITED: land(); break;
      case FINGER_MOVING: move(); break;
      case FINGER_SETTLING: settle(); break;
      case FINGER_SETTLED: env_.fingerState = FINGER_HELD; break;
      default: break;
    }
    if (env_.fingerState == FINGER_MOVING) makeDoWhileMoving();
  }

  qebResult_t fingerAbsent(uint32_t& quality) {
    switch (env_.fingerState) {
      case FINGER_ABSENT:
      case FINGER_AWAITED: return keepWaiting(quality);
      case FINGER_MOVING:
        log_.status("@@@@@@ Setting fast touch flag here \n");
        env_.detectFrame = env_.bestFrame = 0;
        env_.fastTouch = 1;
        env_.fingerState = FINGER_AWAITED;
        break;
      case FINGER_SETTLING:
        selectBest();
        env_.fingerState = FINGER_SETTLED;
        break;
      case FINGER_SETTLED:
      case FINGER_HELD:
        log_.status("@@@@!! Finger lift detected: avgVariance=%d\n", variance_);
        env_.selection = FINGER_LIFT;
        env_.fingerState = FINGER_LIFTED;
        break;
      case FINGER_LIFTED: break;
    }
    return QEB_RESULT_OK;
  }

 private:
  bool has(ifsFrameSelFlag_t flag) const { return (env_.ifsFlags & flag) != 0; }
  bool beatsBest() const { return env_.bestFrame == 0 || static_cast<uint32_t>(variance_) > env_.bestVariance; }
  bool followsBest() const { return env_.bestFrame == env_.frameCount - 1; }
  bool patienceSpent(int frames) const {
    return !has(FRAME_SEL_FLAG_NO_GIVE_UP) && frames > params_.maxFramesWithoutFinger;
  }

  void selectCurrent(ifsSelection_t selection = USE_CURRENT) {
    env_.selection = selection;
    env_.selRowStats = env_.prevRowStats;
    env_.selColStats = env_.prevColStats;
    env_.selectedFrame = env_.frameCount;
  }

  void selectAverage() {
    log_.status("\n\t@@@@@@@@ Current frame selected; Do Two Frame Averaging avgVariance=%d @@@@@@@@\n\n", variance_);
    selectCurrent(AVERAGE_FRAMES);
  }

  void selectBest() {
    env_.selection = USE_PREVIOUS;
    env_.selectedFrame = env_.bestFrame;
  }

  void saveAsBest(uint32_t score) {
    env_.selection = SAVE_BEST;
    env_.bestFrame = env_.frameCount;
    env_.bestVariance = score;
  }

  void logMoving() const { log_.status("@@@@@@@@ Finger is moving!!!!! avgLineDelta=%d @@@@@@@@\n", lineDelta_); }

  void land() {
    log_.status("@@@@@@@@ Finger is detected!!!!! avgLineDelta=%d @@@@@@@@\n", lineDelta_);
    env_.fingerState = FINGER_MOVING;
    env_.detectFrame = env_.frameCount;
    if (env_.bestFrame == 0) env_.selection = SAVE_BEST;
    if (env_.frameCount == 1 && has(FRAME_SEL_FLAG_FORCE_FINGER_UP)) {
      awaitLiftIfEarly(env_, palGetTickCount() - env_.startTick);
    }
  }

  void move() {
    if (lineDelta_ >= params_.settleThresh) {
      logMoving();
      if (env_.bestFrame == 0) env_.selection = SAVE_BEST;
    } else if (lineDelta_ >= params_.fastSettleThresh) {
      log_.status("@@@@@@@@ Finger is settling, avgLineDelta=%d @@@@@@@@\n", lineDelta_);
      if (beatsBest()) {
        log_.status("\t@@@@@@@@ updating best frame, avgVariance=%d @@@@@@@@\n", variance_);
        saveAsBest(variance_);
      }
      env_.fingerState = FINGER_SETTLING;
    } else {
      log_.status("@@@@@@@@ Finger is fast settled!!!!! avgLineDelta=%d lastLineDelta=%d @@@@@@@@\n", lineDelta_,
                  env_.lastLineDelta);
      if (has(FRAME_SEL_FLAG_TWO_FRAME_AVERAGE) && (env_.bestFrame == 0 || followsBest())) {
        selectAverage();
      } else {
        selectCurrent();
      }
      env_.fingerState = FINGER_SETTLED;
    }
  }

  void settle() {
    constexpr int kFullCoverage = 90;
    if (lineDelta_ >= params_.settleThresh) {
      logMoving();
      env_.fingerState = FINGER_MOVING;
      return;
    }
    log_.status("@@@@@@@@ Finger is settled!!!!! avgLineDelta=%d lastLineDelta=%d @@@@@@@@\n", lineDelta_,
                env_.lastLineDelta);
    if (beatsBest() || percentAbove_ > kFullCoverage) {
      selectCurrent();
      log_.status("\t@@@@@@@@ Current frame selected, avgVariance=%d @@@@@@@@\n", variance_);
    } else {
      selectBest();
      log_.status("\t@@@@@@@@ Previous best frame selected, avgVariance=%d @@@@@@@@\n", variance_);
    }
    if (has(FRAME_SEL_FLAG_TWO_FRAME_AVERAGE) && followsBest()) selectAverage();
    env_.fingerState = FINGER_SETTLED;
  }

  // In case the finger never settles. A moving frame scores half, so that any settling one beats it.
  void makeDoWhileMoving() {
    constexpr int kGoodCoverage = 75;
    if (patienceSpent(env_.frameCount - env_.detectFrame)) {
      log_.status("@@@@@@@@ Give up after %d frames!!!!! @@@@@@@@\n", env_.frameCount - env_.detectFrame);
      return beatsBest() ? selectCurrent() : selectBest();
    }
    const uint32_t score = variance_ / 2;
    const bool better = env_.bestFrame == 0 || lineDelta_ < 2U * params_.settleThresh || score >= env_.bestVariance;
    if (better && percentAbove_ > kGoodCoverage && variance_ > params_.fingerPresentThresh) {
      log_.status("\t@@@@@@@@ save reasonably good frame, avgVariance=%d @@@@@@@@\n", variance_);
      saveAsBest(score);
    }
  }

  qebResult_t keepWaiting(uint32_t& quality) const {
    if (patienceSpent(env_.frameCount)) {
      log_.status("@@@@@@ Exhausted %d frames looking for a finger\n", params_.maxFramesWithoutFinger);
      quality |= QEB_IMAGE_QUALITY_PRESSURE_TOO_LIGHT;
      return QEB_RESULT_GEN_CANCELED;
    }
    log_.status("@@@@@@ Still waiting up to %d frames looking for a finger\n", params_.maxFramesWithoutFinger);
    quality = QEB_IMAGE_QUALITY_PRESSURE_TOO_LIGHT;
    return QEB_RESULT_OK;
  }

  ifsFrameSelEnv_t& env_;
  const ifsFrameSelParams_t& params_;
  const pal::Log& log_;
  uint32_t lineDelta_;
  int variance_;
  int percentAbove_;
};

// Returns how much the row profile has changed since the frame before.
uint32_t measure(ifsFrameSelEnv_t& env, const uint8_t* frame) {
  const ifsFrameSelParams_t& params = env.params;
  const ifsVarStats_t before = env.prevRowStats;
  env.prevRowStats = env.prevColStats = {};
  IFSget2DFrameVarStats(frame, params.samplingStep, env.frameRows, env.frameCols, env.firstCol, &env.prevRowStats,
                        params.fingerPresentThresh, kHysteresis);
  IFSget2DFrameColVarStats(frame, params.samplingStep, env.frameRows, env.frameCols, env.firstCol, &env.prevColStats,
                           params.fingerPresentThresh / 2, kHysteresis);
  return env.frameCount >= 2 ? CompareFrameVarStats(&before, &env.prevRowStats) : 0;
}

}  // namespace

bool dliRT::awaitLiftIfEarly(ifsFrameSelEnv_t& env, uint32_t elapsedMs) {
  constexpr uint32_t kFastestReactionMs = 250;
  if (elapsedMs >= kFastestReactionMs) return false;
  pal::Log{kSystemImager}.status("@@@@@@@@ Force state to finger up detection\n");
  env.selection = SELECTION_REPORTED;
  env.fingerState = FINGER_HELD;
  return true;
}

void IFSinitFrameSelectionEnv(ifsFrameSelEnv_t* env, uint16_t frameRows, uint16_t frameCols, uint8_t firstCol,
                              const frameSelParam* pReconParams, uint32_t ifsFlags) {
  *env = {.ifsFlags = ifsFlags, .frameRows = frameRows, .frameCols = frameCols, .firstCol = firstCol};
  ReadFrameSelectionParams(&env->params, pReconParams, nullptr, 0);
  env->startTick = palGetTickCount();
}

qebResult_t IFSselect2DBestFrame(ifsFrameSelEnv_t* env, const uint8_t* frame, uint32_t purpose, uint32_t* pQuality) {
  const pal::Log log{kSystemImager};
  log.status("FS called frame=%d purpose=%d init=%d)\n", env->frameCount, purpose, 0);
  *pQuality = QEB_IR_QUALITY_EMPTY_CANDIDATE;
  if (purpose == IFS_PURPOSE_RESET) {
    env->selection = SELECTION_NONE;
    return QEB_RESULT_OK;
  }

  ++env->frameCount;
  const uint32_t lineDelta = measure(*env, frame);
  if (env->selection == USE_CURRENT || env->selection == USE_PREVIOUS) env->selection = SELECTION_REPORTED;
  if (env->selection == SAVE_BEST) env->selection = SELECTION_NONE;

  Selector selector{*env, lineDelta, log};
  qebResult_t result = QEB_RESULT_OK;
  if (selector.CheckFingerState()) {
    selector.fingerPresent();
  } else {
    result = selector.fingerAbsent(*pQuality);
  }
  env->lastLineDelta = lineDelta;
  return result;
}
