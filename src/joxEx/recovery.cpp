// The thread that brings the sensor up, and back: by initializing it, by resets, and by ever longer power cuts.
#include <algorithm>
#include <optional>

#include "joxEx/device.h"
#include "pal/os/palSettings.h"
#include "pal/os/palTime.h"
#include "pal/spi/palSpiProtocol.h"

namespace joxEx {
namespace {

constexpr uint32_t kRecoveryWaitMs = 1500;
// A sound sensor reports its reset at the first initialization after it, or at the second if it reset again meanwhile.
// One that goes on reporting it needs the remedies of a failed one.
constexpr uint32_t kResetsBeforeRemedies = 3;
// A sensor that refuses the kept pairing is owned by other keys, which no reset or power cut changes, and settings that
// hold a key of the wrong length stay so until somebody mends them. Failures at the first start-up and after two
// resets, each of them confirmed at once, tell that from a glitch on the way. So do three recoveries in a row that
// found the fingerprint endpoint stuck, which no reset empties.
constexpr uint32_t kRefusalsBeforeGivingUp = 3;
// A flipped bit in a handshake has the sensor refuse the kept pairing as it refuses a stranger's, so a burst of noise
// could fill three start-ups that follow each other at once. Those that find the pairing refused are spread out:
// the last begins this long after the first, which outlasts a second or two of noise.
constexpr uint32_t kRefusalSpanMs = 3000;
constexpr uint32_t kRefusalPaceMs = kRefusalSpanMs / (kRefusalsBeforeGivingUp - 1);
// Noise that outlasts those start-ups is named as a refusal too, so a sensor named as another owner's is started again
// this long after the naming, and then after twice the pause before, up to the longest; a request that needs it
// looks at once, unless a look began less than a minute before. A real owner's sensor refuses each, which costs the
// sensor a power cycle and a start-up's handshakes.
constexpr uint32_t kFirstLookAgainMs = 1000;
constexpr uint32_t kLongestLookAgainMs = 60000;
constexpr std::array<uint32_t, 6> joxExPowerOffTimes{500, 1000, 3000, 5000, 7000, 10000};

constexpr pal::Setting kResetAttempts{pal::kKeyRoot, "resetRecoveryAttempts", 5};
constexpr pal::Setting kResetIntervalMs{pal::kKeyRoot, "resetRecoveryInterval", 100};

// How far one recovery has escalated. Only the thread sees it.
struct Escalation {
  bool powerOffActive = false;
  uint32_t powerOffCount = 0;
  uint32_t powerOffTick = 0;
  uint32_t lastHardResetTick = 0;
  uint32_t hardResetCount = 0;          // since the last power cut
  uint32_t resetsInARow = 0;            // initializations that ended in the sensor's reset
  uint32_t refusalsInARow = 0;          // initializations that failed for a cause that no remedy changes
  qebResult_t refusal = QEB_RESULT_OK;  // and that cause
  uint32_t firstRefusalTick = 0;        // when the first of them began
};

// Whether the fingerprint endpoint stays stuck from one recovery to the next. A recovery counts it where a flush found
// it stuck since the last look, whatever flushed it: the capture whose failure called the recovery, or the start-up's
// calibration. A sensor that takes no capture to start comes back from each reset, so the count outlives a recovery
// that succeeds; a flush that finds the endpoint empty ends it, and so does an image captured meanwhile, from a sensor
// that works whatever its endpoint claims after the image.
class StuckWatch {
 public:
  explicit StuckWatch(const Context& ctx) : ctx_{ctx}, seen_{spiStuckFlushes()} {}

  // Looks at the flushes since the last look, and counts this recovery once where one of them found it stuck. True
  // once as many recoveries in a row have.
  bool look(bool& countedHere) {
    const uint32_t flushes = spiStuckFlushes();
    const bool foundStuck = spiFpDataStuck() && flushes != seen_;
    seen_ = flushes;
    if (!spiFpDataStuck() || ctx_.imagesCaptured != images_) recoveries_ = 0;
    images_ = ctx_.imagesCaptured;
    if (foundStuck && !std::exchange(countedHere, true)) ++recoveries_;
    return recoveries_ >= kRefusalsBeforeGivingUp;
  }
  uint32_t recoveries() const { return recoveries_; }
  void forget() { recoveries_ = 0; }

 private:
  const Context& ctx_;
  uint32_t seen_;
  uint32_t images_ = 0;
  uint32_t recoveries_ = 0;  // in a row that found it stuck
};

struct Action {
  enum Kind { kInitialize, kSleep, kGiveUp };

  Kind kind;
  uint32_t sleepMs = 0;
};

void _joxExClearResetRecoveryCtx(Escalation& escalation) { escalation = {}; }

void cutPower(const pal::Log& log, Context& ctx) {
  const pal::Lock lock{ctx.deviceLock};
  if (joxDeviceDisable(ctx.device) != QEB_RESULT_OK) log.warn("joxDeviceEnable - Failed to power off the device.\n");
}

Action endPowerCut(const pal::Log& log, Context& ctx, Escalation& escalation) {
  const uint32_t offTime = joxExPowerOffTimes[escalation.powerOffCount - 1];
  if (palGetTickCount() - escalation.powerOffTick < offTime) return {Action::kSleep, offTime};

  log.warn("Device is powered On. (Off time was  %d ).\n", offTime);
  CORE_CALL(ctx, joxDeviceEnable);
  escalation.powerOffActive = false;
  return {Action::kInitialize};
}

// Applies the next remedy to a sensor that malfunctions.
Action _joxExDeviceRecoveryProcedure(Context& ctx, Escalation& escalation) {
  const pal::Trace trace{kSystem};
  if (escalation.powerOffActive) return endPowerCut(trace, ctx, escalation);

  const uint32_t interval = kResetIntervalMs.read();
  if (palGetTickCount() - escalation.lastHardResetTick <= interval) return {Action::kSleep, interval};

  if (escalation.hardResetCount < kResetAttempts.read()) {
    ++escalation.hardResetCount;
    escalation.lastHardResetTick = palGetTickCount();
    CORE_CALL(ctx, joxDeviceHardReset);
    trace.warn("RESET_RECOVER PROCEDURE: ATTEMPT# %d.\n", escalation.hardResetCount);
    return {Action::kInitialize};
  }

  if (escalation.powerOffCount < joxExPowerOffTimes.size()) {
    cutPower(trace, ctx);
    escalation.powerOffActive = true;
    escalation.powerOffTick = palGetTickCount();
    ++escalation.powerOffCount;
    escalation.hardResetCount = 0;
    trace.warn("POWEROFF_RECOVER PROCEDURE: ATTEMPT# %d.\n", escalation.powerOffCount);
    trace.warn("Device is powered Off.\n");
    return {Action::kSleep};
  }

  trace.warn("CAN'T RECOVER DEVICE, DISABLE DEVICE.\n");
  cutPower(trace, ctx);
  return {Action::kGiveUp};
}

joxExDeviceState_t stateAfter(const pal::Log& log, qebResult_t failure, Escalation& escalation) {
  if (failure != QEB_RESULT_SENSOR_RESET) return JOXEX_DEVICE_MALFUNCTION;
  if (++escalation.resetsInARow < kResetsBeforeRemedies) return JOXEX_DEVICE_NOT_INITIALIZED;
  if (escalation.resetsInARow == kResetsBeforeRemedies) log.warn("The sensor reports a reset at every start-up.\n");
  return JOXEX_DEVICE_MALFUNCTION;
}

// Whether the lasting failures so far have been spread out enough to rule out a burst of noise.
bool spreadOut(const Escalation& escalation, uint32_t began) {
  return escalation.refusal != QEB_RESULT_SENSOR_PAIRING_REFUSED ||
         began - escalation.firstRefusalTick >= kRefusalSpanMs;
}

// Whether the failure is one that no remedy can end: a refused pairing, or settings that cannot be read, which the log
// has named. `began` is when the start-up that failed began.
bool isBeyondRemedy(const pal::Log& log, qebResult_t failure, Escalation& escalation, uint32_t began) {
  const bool lasting = failure == QEB_RESULT_SENSOR_PAIRING_REFUSED || failure == QEB_RESULT_SYS_FILE_READ_FAILED;
  if (!lasting || failure != escalation.refusal) escalation.refusalsInARow = 0;
  escalation.refusal = lasting ? failure : QEB_RESULT_OK;
  if (lasting && escalation.refusalsInARow == 0) escalation.firstRefusalTick = began;
  if (!lasting || ++escalation.refusalsInARow < kRefusalsBeforeGivingUp) return false;
  if (!spreadOut(escalation, began)) return false;
  if (failure == QEB_RESULT_SENSOR_PAIRING_REFUSED) {
    log.warn("The sensor refused its pairing at %d start-ups in a row, which no reset changes.\n",
             escalation.refusalsInARow);
  } else {
    log.warn("The settings could not be used at %d start-ups in a row, which no reset changes.\n",
             escalation.refusalsInARow);
  }
  return true;
}

qebResult_t switchOffStuck(const pal::Log& log, const StuckWatch& watch) {
  log.error(
      "The fingerprint endpoint (endpoint 2, EP2IN) was found stuck at %d recoveries in a row, which no reset "
      "empties: the sensor is switched off.\n",
      watch.recoveries());
  return QEB_RESULT_SENSOR_MALFUNCTION;
}

// Returns the failure that ends the recovery, or QEB_RESULT_OK. The trigger is left alone after a success: a client
// may have failed again already, and a spare wake does no harm.
qebResult_t initialize(const pal::Log& log, Context& ctx, Escalation& escalation, StuckWatch& stuck) {
  pal::Lock lock{ctx.deviceLock};
  const uint32_t began = palGetTickCount();
  bool countedHere = false;
  if (stuck.look(countedHere)) return switchOffStuck(log, stuck);  // as the operation that called it found it
  const qebResult_t result = _joxExDeviceInit(ctx, lock, Remount::kYes);
  if (result != QEB_RESULT_OK) {
    ctx.deviceReadyReported = false;
    // A malfunction counts as the stuck endpoint's only where the start-up's last flush found it so.
    if (result == QEB_RESULT_SENSOR_MALFUNCTION && stuck.look(countedHere)) return switchOffStuck(log, stuck);
    if (isBeyondRemedy(log, result, escalation, began)) return result;
    triggerRecovery(ctx, stateAfter(log, result, escalation));
    return QEB_RESULT_OK;
  }
  log.warn("Device successfully recovered\n");
  _joxExClearResetRecoveryCtx(escalation);
  palEventSet(ctx.hRecoveryComplete.get());
  return QEB_RESULT_OK;
}

// The sensor's capability bits, by which a client tells where a refused pairing is kept: in the flash of a sensor that
// has some, else in the settings. 0 where they cannot be read.
uint32_t capabilitiesOf(Context& ctx) {
  const pal::Lock lock{ctx.deviceLock};
  qebDeviceInfo_s info{};
  return CORE_CALL(ctx, joxDeviceInfoGet, &info) == QEB_RESULT_OK ? info.capabilities : 0;
}

// Said where the refusal stands, after start-ups that were spread over seconds.
void nameOtherOwner(const pal::Log& log, uint32_t capabilities) {
  log.error("The sensor refuses the pairing kept in %s: it is owned by other keys, and is left to them\n",
            (capabilities & JOX_CAPABILITY_FLASH) != 0 ? "the sensor's flash" : pal::kSettingsFile);
}

// When the recovery thread next starts a sensor named as another owner's. Only the thread sees it.
class LookAgain {
 public:
  void begin() {
    pauseMs_ = kFirstLookAgainMs;
    dueTick_ = palGetTickCount() + pauseMs_;
  }
  // How long the thread may wait for its trigger: for ever where no sensor is named.
  uint32_t waitMs(const Context& ctx) const {
    if (!ctx.ownerNamed) return PAL_INFINITE;
    const uint32_t left = dueTick_ - palGetTickCount();
    return left > pauseMs_ ? 0 : left;  // past due
  }
  void look(Context& ctx) {
    if (lookAgainAtNamedOwner(ctx, Looker::kSchedule) == QEB_RESULT_OK) return;
    pauseMs_ = std::min(2 * pauseMs_, kLongestLookAgainMs);
    dueTick_ = palGetTickCount() + pauseMs_;
  }

 private:
  uint32_t pauseMs_ = kFirstLookAgainMs;
  uint32_t dueTick_ = 0;
};

// The event's status names a cause that the client can act on, such as a refused pairing, and then its data are the
// sensor's capability bits; else the status is 0.
void giveUp(const pal::Log& log, Context& ctx, Escalation& escalation, StuckWatch& stuck, LookAgain& lookAgain,
            qebResult_t cause = QEB_RESULT_OK) {
  _joxExClearResetRecoveryCtx(escalation);
  stuck.forget();
  const uint32_t capabilities = cause != QEB_RESULT_OK ? capabilitiesOf(ctx) : 0;
  {
    const pal::Lock lock{ctx.deviceLock};  // so that a client who switches the sensor off meanwhile ends the looks
    _joxExDeviceDisable(ctx);
    if (cause == QEB_RESULT_SENSOR_PAIRING_REFUSED) {
      ctx.ownerNamed = true;
      ctx.lastLookTick.reset();  // the first request after a naming looks at once: the naming may have been noise
      lookAgain.begin();
    }
  }
  if (cause == QEB_RESULT_SENSOR_PAIRING_REFUSED) nameOtherOwner(log, capabilities);
  if (cause == QEB_RESULT_OK) {
    ctx.listener.raise(JOXEX_EVENT_DEVICE_LOST);
  } else {
    ctx.listener.send(JOXEX_EVENT_DEVICE_LOST, capabilities, cause);
  }
  palEventSet(ctx.hRecoveryComplete.get());
}

// The next start-up after one that found the pairing refused waits its turn, so that they spread over seconds.
std::optional<Action> paceRefusals(const Escalation& escalation) {
  if (escalation.refusal != QEB_RESULT_SENSOR_PAIRING_REFUSED) return std::nullopt;
  const uint32_t due = escalation.refusalsInARow * kRefusalPaceMs;
  const uint32_t elapsed = palGetTickCount() - escalation.firstRefusalTick;
  if (elapsed >= due) return std::nullopt;
  return Action{Action::kSleep, due - elapsed};
}

Action nextAction(Context& ctx, Escalation& escalation, joxExDeviceState_t state) {
  if (const std::optional<Action> pause = paceRefusals(escalation)) return *pause;
  return state == JOXEX_DEVICE_MALFUNCTION ? _joxExDeviceRecoveryProcedure(ctx, escalation)
                                           : Action{Action::kInitialize};
}

// One step of a recovery. While more are needed, the thread triggers itself.
void advance(const pal::Log& log, Context& ctx, Escalation& escalation, StuckWatch& stuck, LookAgain& lookAgain) {
  const joxExDeviceState_t state = ctx.deviceState;
  if (!isRecovering(state)) return log.error("Reset Recovery procedure was incorrectly triggered\n");

  const Action action = nextAction(ctx, escalation, state);
  switch (action.kind) {
    case Action::kInitialize:
      if (const qebResult_t cause = initialize(log, ctx, escalation, stuck); cause != QEB_RESULT_OK)
        giveUp(log, ctx, escalation, stuck, lookAgain, cause);
      return;
    case Action::kGiveUp: return giveUp(log, ctx, escalation, stuck, lookAgain);
    case Action::kSleep: palSleep(action.sleepMs); palEventSet(ctx.hTriggerThread.get());
  }
}

void* ResetRecoveryHandlerThreadProc(void* context) {
  const pal::Log log{kSystem};
  Context& ctx = *static_cast<Context*>(context);
  Escalation escalation;
  StuckWatch stuck{ctx};
  LookAgain lookAgain;
  while (!ctx.recoveryStopFlag) {
    const bool triggered = palEventWaitFor(ctx.hTriggerThread.get(), lookAgain.waitMs(ctx)) == QEB_RESULT_OK;
    if (ctx.recoveryStopFlag) break;
    if (triggered) {
      advance(log, ctx, escalation, stuck, lookAgain);
    } else if (ctx.ownerNamed) {
      lookAgain.look(ctx);
    }
  }
  log.warn("Reset Recovery thread has stopped\n");
  palEventSet(ctx.hTriggerThreadStop.get());
  return nullptr;
}

bool create(pal::Event& event) {
  event.reset(palEventAlloc(0, 0, nullptr));
  return static_cast<bool>(event);
}

}  // namespace

qebResult_t _joxExInitializeResetRecovery(Context& ctx) {
  pal::Trace trace{kSystem};
  constexpr qebResult_t noEvent = QEB_RESULT_SYS_ERROR;
  if (!create(ctx.hTriggerThread)) return trace.error(noEvent, "palEventAlloc(hTriggerThread) failed\n");
  if (!create(ctx.hRecoveryComplete)) return trace.error(noEvent, "palEventAlloc(hRecoveryComplete) failed\n");
  if (!create(ctx.hTriggerThreadStop)) return trace.error(noEvent, "palEventAlloc(hTriggerThreadStop) failed\n");

  QEB_TRY_OR(trace, error,
             palThreadBegin(0, ResetRecoveryHandlerThreadProc, &ctx, 0, &ctx.recoveryThread, &ctx.recoveryThreadId),
             "ThreadBegin - ResetRecoveryHandlerThreadProc failed\n");
  return trace.warn(QEB_RESULT_OK, "ResetRecoveryHandlerThreadProc Successfully created\n");
}

void _joxExUnInitializeResetRecovery(Context& ctx) {
  const pal::Trace trace{kSystem};
  ctx.recoveryStopFlag = true;
  {
    // The end of the session ends the looks at a sensor named as another owner's, also those of its last calls.
    const pal::Lock lock{ctx.deviceLock};
    ctx.ownerNamed = false;
  }
  if (ctx.recoveryThread == 0) return;

  palEventSet(ctx.hRecoveryComplete.get());
  palEventSet(ctx.hTriggerThread.get());
  trace.warn("Wait for ResetRecoveryHandlerThreadProc successfully completion\n");
  palEventWaitFor(ctx.hTriggerThreadStop.get(), PAL_INFINITE);
  // The library may be unloaded next, so the thread must have left its code as well.
  palThreadWaitFor(ctx.recoveryThread, PAL_INFINITE);
  palThreadFree(std::exchange(ctx.recoveryThread, 0));
}

void triggerRecovery(Context& ctx, joxExDeviceState_t state) {
  // In this order, not even a thread that is awake already can complete before the reset.
  palEventReset(ctx.hRecoveryComplete.get());
  ctx.deviceState = state;
  palEventSet(ctx.hTriggerThread.get());
}

// A stop counts even if the recovery has ended too: the caller is not to start over.
qebResult_t _joxExWaitForRecovery(Context& ctx, Stoppable stoppable) {
  const auto stopped = [&] { return stoppable == Stoppable::kYes && ctx.cancelFlag; };
  const uint32_t start = palGetTickCount();
  for (uint32_t elapsed = 0; elapsed < kRecoveryWaitMs && !stopped(); elapsed = palGetTickCount() - start) {
    if (palEventWaitFor(ctx.hRecoveryComplete.get(), kRecoveryWaitMs - elapsed) != QEB_RESULT_OK) break;
    const joxExDeviceState_t state = ctx.deviceState;
    if (ctx.recoveryStopFlag || state == JOXEX_DEVICE_POWERED_OFF) break;
    if (state == JOXEX_DEVICE_READY && !stopped()) return QEB_RESULT_OK;
    // That was the completion of an earlier recovery, or a stop.
  }
  if (stopped()) return QEB_RESULT_GEN_CANCELED;
  ctx.deviceReadyReported = false;
  return QEB_RESULT_SENSOR_MALFUNCTION;
}

qebResult_t restartSensor(Context& ctx) {
  const pal::Lock lock{ctx.deviceLock};
  QEB_CHECK(CORE_CALL(ctx, joxDeviceHardReset));
  triggerRecovery(ctx, JOXEX_DEVICE_NOT_INITIALIZED);
  return QEB_RESULT_OK;
}

}  // namespace joxEx
