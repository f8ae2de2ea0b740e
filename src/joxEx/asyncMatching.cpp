// Matching in steps, where the core reads the database itself and may hand the work to the sensor.
#include "joxEx/database.h"
#include "joxEx/matching.h"
#include "pal/os/palTime.h"

namespace joxEx {
namespace {

constexpr uint32_t kSessionWaitMs = 10000;
constexpr uint32_t kAsyncAwaitsEvent = 2;  // a joxAsyncStatus_t of a match that runs on the sensor
constexpr uint16_t kSessionRunning = 1;

struct AsyncState {
  uint32_t status = JOX_ASYNC_START;
  uint32_t sleepMs = 0;  // before the next step
  uint32_t reserved[2]{};
};

// What the steps of one match need to know of the waits between them.
struct Course {
  joxAsyncOperation_t operation = JOX_ASYNC_OP_RUN;
  qebResult_t failure = QEB_RESULT_OK;

  void stop(qebResult_t why) {
    failure = why;
    operation = why == QEB_RESULT_SENSOR_MALFUNCTION ? JOX_ASYNC_OP_ABORT : JOX_ASYNC_OP_CANCEL;
  }
};

void onSessionEvent(uint32_t eventType, uint32_t eventData, uint32_t reserved, void* context) {
  joxEventHandler(eventType, eventData, reserved, context);
  palEventSet(static_cast<Context*>(context)->hMocStatusEvent.get());
}

qebResult_t waitForSessionEvent(pal::Log& log, Context& ctx) {
  if (!ctx.hMocStatusEvent) ctx.hMocStatusEvent.reset(palEventAlloc(0, 0, nullptr));
  if (!ctx.hMocStatusEvent) return log.error(QEB_RESULT_SYS_ERROR, "palEventAlloc(hMocStatusEvent) failed\n");
  palEventReset(ctx.hMocStatusEvent.get());
  QEB_CHECK(CORE_CALL(ctx, joxDeviceEnableCallback, JOX_EVENT_TYPE_MATCH, onSessionEvent, &ctx));

  log.status("Waiting for auth session status event set...\n");
  if (const qebResult_t result = palEventWaitFor(ctx.hMocStatusEvent.get(), kSessionWaitMs)) {
    CORE_CALL(ctx, joxDeviceDisableCallback, JOX_EVENT_TYPE_MATCH);
    return firstFailure(CORE_CALL(ctx, joxDeviceGetState), result);
  }
  const auto failure = static_cast<qebResult_t>(ctx.lastEventData.load());
  QEB_TRY_OR(log, error, failure, "Auth session event handler returns failure(%d)\n");
  return QEB_RESULT_OK;
}

qebResult_t waitForSession(pal::Log& log, Context& ctx) {
  for (;;) {
    QEB_CHECK(waitForSessionEvent(log, ctx));
    uint8_t change = 0;
    joxCallbackData_t session{JOX_EVENT_TYPE_MATCH, 0, 0};
    QEB_CHECK(CORE_CALL(ctx, joxDeviceGetCallbackData, &change, &session));
    log.status("Auth session status: %d\n", session.status);
    if (session.status != kSessionRunning) return static_cast<qebResult_t>(session.result);
    log.status("Auth session is not completed yet.\n");
  }
}

// Needs the open database.
qebResult_t runSteps(pal::Log& log, Context& ctx, const MatchRequest& request) {
  const joxMatchParams_t params = matchParamsFor(ctx, ctx.farLevel);
  AsyncState state;
  Course course;
  for (;;) {
    const qebResult_t result = CORE_CALL(ctx, joxMatchImageToTemplates2, course.operation, request.userId, &params,
                                         nullptr, nullptr, &state.status);
    if (result != QEB_RESULT_OK || state.status == JOX_ASYNC_DONE) return firstFailure(course.failure, result);

    if (!ctx.useInterruptEndpoint || state.status != kAsyncAwaitsEvent) {
      palSleep(state.sleepMs);
    } else if (const qebResult_t failure = waitForSession(log, ctx)) {
      course.stop(failure);
    }
  }
}

}  // namespace

qebResult_t _joxExMatchImageToTemplates2(Context& ctx, const MatchRequest& request, joxExAuthResult_t& result) {
  pal::Trace trace{kSystem};
  if (!request.tuidList.empty()) return trace.leave(QEB_RESULT_GEN_NOT_IMPLEMENTED);

  const pal::ScopeExit closeMatcher{[&] { endMatch(ctx); }};
  const qebResult_t verdict =
      withSensor(ctx, [&] { return withDatabase(ctx, [&] { return runSteps(trace, ctx, request); }); });
  // The match is lost with the sensor, even if that comes back. It is no capture, which a stop would end.
  const qebResult_t reported = recoverFrom(ctx, verdict, Stoppable::kNo);
  QEB_TRY(trace, reported == kRecovered ? QEB_RESULT_SENSOR_NOT_READY_FOR_USE : reported);

  Identity identity;
  QEB_TRY(trace, reportIdentity(ctx, request.matchOnly, identity, result));
  return trace.leave(request.matchOnly ? QEB_RESULT_OK : rememberUser(ctx, identity.userId));
}

}  // namespace joxEx
