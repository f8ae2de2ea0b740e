// Whose finger the core's image shows.
#pragma once

#include "joxEx/context.h"

namespace joxEx {

struct MatchRequest {
  const qebBlobData_s* userId = nullptr;  // null identifies; otherwise it has data
  std::span<const qebBlobData_s> tuidList{};
  const joxExAppRequestData_t* appRequest = nullptr;
  bool matchOnly = false;  // give user, finger and score, but raise no event and change nothing

  joxExEventId_t eventId() const { return userId != nullptr ? JOXEX_EVENT_VERIFY_DONE : JOXEX_EVENT_IDENTIFY_DONE; }
};

// Who matched, as the core tells it.
struct Identity {
  pal::Buffer<> userId;
  pal::Buffer<> subId;
  pal::Buffer<> templateId;
  uint32_t score = 0;
};

// Matches, tells the context's listener, and then stores what the match has taught the template.
qebResult_t _joxExMatchImageToTemplates(Context& ctx, const MatchRequest& request, joxExAuthResult_t& result,
                                        Identity& identity);

// The core walks the database itself. There is no event and no template update.
qebResult_t _joxExMatchImageToTemplates2(Context& ctx, const MatchRequest& request, joxExAuthResult_t& result);

// Whether an image of that quality word is worth the matcher's time.
bool _joxImageCheckUsability(uint32_t quality, bool forEnroll);

// Reads the phone's keys, or makes them where there are none. Keys that are there but cannot be read fail it, so that
// no touch is asked for a match or an enrollment that they would fail, and no enrollment reads as damaged for them.
// Keys whose header is damaged are tried against the stored enrollments: used if they open one, else kept aside.
qebResult_t requireKeys(Context& ctx, pal::Log& log);

// What identify, verify and enroll do before their first capture, the keys' check among it.
qebResult_t prepareForCaptures(Context& ctx, joxExFdetectMode_t& fdetectMode);

// The request types that _joxExAppRequest hands to the core.
inline constexpr uint32_t kAppRequestTypes[] = {1, 2};

qebResult_t _joxExAppRequest(Context& ctx, uint32_t type, const qebBlobData_s* data, qebBlobData_s* response);

// Refuses an application request that could not be served after a match. Identify and verify ask before they capture,
// so that no touch is spent on a match whose outcome the caller would not be told.
qebResult_t checkAppRequest(const joxExAppRequestData_t* appRequest);

// ---- Shared by the two ways to match

joxMatchParams_t matchParamsFor(const Context& ctx, uint32_t farLevel);

// Reads the identity from the core, and gives the client a copy.
qebResult_t reportIdentity(Context& ctx, bool matchOnly, Identity& identity, joxExAuthResult_t& result);

qebResult_t digestOf(pal::Bytes userId, pal::Secret<kDigestSize>& digest);

// Lets that user add a finger. forgetUser ends that turn. Only a match shows who touches the sensor: after an identify
// or verify that ends without one, the user recognised before may have handed the phone on. The template that matched
// last is still tried first.
inline qebResult_t rememberUser(Context& ctx, pal::Bytes userId) {
  pal::Secret<kDigestSize> digest;
  QEB_CHECK(digestOf(userId, digest));
  const pal::StaticLock lock{ctx.identityLock};
  ctx.lastUserIdDigest = digest;
  return QEB_RESULT_OK;
}
// The end of an identify, verify or enrollment that was admitted: any outcome but a match or an enrolled image ends
// the turn, a refused argument too, since whoever handed it may not be the one recognised.
inline qebResult_t endTurnUnlessDone(Context& ctx, qebResult_t outcome) {
  if (outcome != QEB_RESULT_OK) forgetUser(ctx);
  return outcome;
}

// A match leaves the matcher open, holding the template that it improved. Unless the match is ended, a later one could
// store that template under its own user.
void endMatch(Context& ctx);

}  // namespace joxEx
