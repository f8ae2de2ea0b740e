// IFingerprint: identify, enroll, capture, and the lists of what is enrolled.
#include <algorithm>
#include <optional>

#include "androidService/APIHandlerJox.h"
#include "joxEx/context.h"
#include "pal/os/palOwners.h"
#include "pal/os/palTime.h"
#include "qebObjects/qebObjects.h"

namespace qeb {
namespace {

// An identify this soon after the last touch probably meets the same finger.
constexpr uint32_t kSameTouchMs = 200;

struct AppRequestKind {
  uint32_t code;  // the client's
  uint32_t type;  // the extended API's
};
constexpr AppRequestKind kAppRequestKinds[] = {{0x18, 2}, {0x19, 1}, {0x1A, 3}, {0x23, 7}};

// The extended API hands out the blobs of a result, which the service keeps: the listener sees them only while it is
// being called.
struct AuthResult : joxExAuthResult_t {
  AuthResult() : joxExAuthResult_t{} {}
  ~AuthResult() {
    for (const qebBlobData_s& blob : {userId, subId, appResponse, templateId}) pal::deallocate(blob.pData);
  }
};

// An array of blobs from the extended API.
struct BlobList {
  qebBlobData_s* blobs = nullptr;
  uint32_t count = 0;

  ~BlobList() {
    for (const qebBlobData_s& blob : *this) joxExBufferFree(blob.pData);
    joxExBufferFree(blobs);
  }
  qebBlobData_s* begin() const { return blobs; }
  qebBlobData_s* end() const { return blobs + count; }
};

// A number in the form that sub ids and parameters take.
class WordBlob {
 public:
  explicit WordBlob(uint32_t value) { pal::ByteWriter{bytes_}.u32(value); }
  WordBlob(const WordBlob&) = delete;
  qebBlobData_s* get() { return &blob_; }

 private:
  uint8_t bytes_[sizeof(uint32_t)];
  qebBlobData_s blob_{sizeof bytes_, bytes_};
};

// A user who has no finger is no user: a mistyped id must not read as removed.
qebResult_t removeAllFingers(joxExContext_t* context, qebBlobData_s& user) {
  BlobList fingers;
  QEB_CHECK(joxExGetSubIdList(context, &user, &fingers.blobs, &fingers.count));
  if (fingers.count == 0) return QEB_RESULT_GEN_OBJECT_DOESNT_EXIST;
  for (qebBlobData_s& finger : fingers) QEB_CHECK(joxExRemoveEnrolledTemplate(context, &user, &finger, 1));
  return QEB_RESULT_OK;
}

// The finger that GetEnrolledFingerList reads from a sub id: its first word. Earlier builds' clients of the extended
// API stored longer sub ids, which list as the finger that they begin with.
std::optional<uint32_t> fingerOf(const qebBlobData_s& subId) {
  pal::ByteReader in{pal::bytesOf(subId)};
  const uint32_t finger = in.u32();
  return in.ok() ? std::optional{finger} : std::nullopt;
}

// The user's sub ids longer than the service's own that list as the finger.
qebResult_t removeLongerSubIds(pal::Log& log, joxExContext_t* context, qebBlobData_s& user, uint32_t finger,
                               bool& found) {
  BlobList fingers;
  QEB_CHECK(joxExGetSubIdList(context, &user, &fingers.blobs, &fingers.count));
  for (qebBlobData_s& subId : fingers) {
    if (subId.length == sizeof(uint32_t) || fingerOf(subId) != finger) continue;
    found = true;
    QEB_TRY_OR(log, warn, joxExRemoveEnrolledTemplate(context, &user, &subId, 1),
               "joxExRemoveEnrolledTemplate failed with result= %d\n");
  }
  return QEB_RESULT_OK;
}

// The service's own sub id of the finger, of four bytes; where the user has none, the longer ones that list as the
// finger go instead. The service never stores both for one finger, so the list is walked only where it has none.
qebResult_t removeFinger(pal::Log& log, joxExContext_t* context, qebBlobData_s& user, uint32_t finger) {
  const qebResult_t removed = joxExRemoveEnrolledTemplate(context, &user, WordBlob{finger}.get(), 1);
  if (removed == QEB_RESULT_GEN_OBJECT_DOESNT_EXIST) {
    bool found = false;
    QEB_CHECK(removeLongerSubIds(log, context, user, finger, found));
    if (found) return QEB_RESULT_OK;
  }
  QEB_TRY_OR(log, warn, removed, "joxExRemoveEnrolledTemplate failed with result= %d\n");
  return QEB_RESULT_OK;
}

bool holdsTerminator(const qebBlobData_s& id) {
  return std::ranges::find(pal::bytesOf(id), 0) != pal::bytesOf(id).end();
}

bool isFinger(uint32_t finger) { return finger >= QEB_FINGER_FIRST && finger <= QEB_FINGER_LAST; }

// An id that claims bytes and has none would stand for every user or finger.
bool lacksItsBytes(const qebBlobData_s* id) { return id != nullptr && id->length != 0 && id->pData == nullptr; }

// A refused identify or enrollment ends the turn to add a finger, as one that ran and failed does: whoever handed the
// request may not be the user recognised last.
qebResult_t endTurn(const pal::Log& log, joxExContext_t* context, qebResult_t refusal) {
  if (const qebResult_t failure = joxExInvalidateLastIdentity(context)) {
    log.warn("joxExInvalidateLastIdentity failed with %d\n", failure);
  }
  return refusal;
}

}  // namespace

bool CAPIHandlerJox::MustWaitForFingerUp(const pal::Log& log) const {
  const Property check{"persist.sys.fp.fingerUpCheck"};
  if (check.is("2")) {
    log.status("Finger up waiting is disabled\n");
    return false;
  }
  if (check.is("0")) {
    const uint32_t lastTouch = m_lastTouchTick;
    return lastTouch != 0 && palGetTickCount() - lastTouch < kSameTouchMs;
  }
  log.status("Set finger presence flag for waiting user finger up\n");
  return true;
}

qebResult_t CAPIHandlerJox::Identify(qebIdentifyUser_t& request) {
  Call call{*this};
  if (m_pCtx == nullptr) return call.leave(m_noSession);
  const uint32_t fingerUpWait = MustWaitForFingerUp(call) ? JOXEX_CAPTURE_FINGER_UP_BEFORE : 0;

  call.status("Req data lenth = %d, Req code = %d.\n", request.appDataLength, request.appRequestCode);
  joxExAppRequestData_t appRequest{};
  joxExAppRequestData_t* pAppRequest = nullptr;
  if (request.appDataLength != 0) {
    const uint32_t code = request.appRequestCode;
    const auto* kind = std::ranges::find(kAppRequestKinds, code, &AppRequestKind::code);
    if (kind == std::end(kAppRequestKinds)) {
      return endTurn(call, m_pCtx, call.warn(QEB_RESULT_GEN_BAD_PARAM, "Unknown app request code %d.\n", code));
    }
    appRequest = {kind->type, {request.appDataLength, request.appData}};
    pAppRequest = &appRequest;
  }

  const uint32_t yieldMs = std::min(Property{"persist.sys.fp.tplUpdYieldTime"}.number(), JOXEX_MAX_TPL_UPD_YIELD_MS);
  joxExSetParam(m_pCtx, JOXEX_PARAM_TPL_UPD_YIELD_TIME, WordBlob{yieldMs}.get());

  AuthResult result;
  const pal::ScopeExit noteEnd{[this] { m_lastTouchTick = palGetTickCount(); }};
  if (request.userIdLength == 0) {
    qebBlobData_s* tuids = request.tuidCount != 0 ? request.tuidList : nullptr;
    QEB_TRY_OR(
        call, warn,
        joxExIdentifyEx(m_pCtx, tuids, request.tuidCount, pAppRequest, EventsCB, this, &result, nullptr, fingerUpWait),
        "joxExIdentifyEx failed. Result=%d.\n");
  } else {
    qebBlobData_s user{request.userIdLength, request.userId};
    QEB_TRY_OR(call, warn, joxExVerify(m_pCtx, &user, pAppRequest, EventsCB, this, &result, nullptr, fingerUpWait),
               "joxExVerify failed. Result=%d.\n");
  }
  return call.leave(QEB_RESULT_OK);
}

qebResult_t CAPIHandlerJox::Enroll(qebEnrollUser_t& request) {
  Call call{*this};
  if (m_pCtx == nullptr) return call.leave(m_noSession);

  AuthResult enrolled;
  qebResult_t result = QEB_RESULT_GEN_INVALID_VALUE;
  if (!isFinger(request.fingerIndex)) {
    endTurn(call, m_pCtx, call.warn(result, "Enroll() bad finger index=%d.\n", request.fingerIndex));
  } else if (request.userIdLength > joxEx::kMaxUserIdLength) {
    result = endTurn(call, m_pCtx,
                     call.warn(QEB_RESULT_GEN_BAD_PARAM, "A user id of %u bytes is too long.\n", request.userIdLength));
  } else if (holdsTerminator({request.userIdLength, request.userId})) {
    // GetEnrolledFingerList names a user by a C string, which could never name this one.
    result = endTurn(call, m_pCtx, call.warn(QEB_RESULT_GEN_BAD_PARAM, "A user id must not hold a zero byte.\n"));
  } else {
    qebBlobData_s user{request.userIdLength, request.userId};
    result = joxExEnroll(m_pCtx, &user, WordBlob{request.fingerIndex}.get(), EventsCB, this, &enrolled);
    m_lastTouchTick = palGetTickCount();
    if (result != QEB_RESULT_OK) call.warn("Failed to enroll with result %d.\n", result);
  }
  KeepResult(enrolled);
  Send(result, JOXEX_EVENT_ENROLL_DONE, sizeof(joxExAuthResult_t), static_cast<joxExAuthResult_t*>(&enrolled));
  return call.leave(result);
}

qebResult_t CAPIHandlerJox::Cancel(unsigned int& status) {
  Call call{*this};
  if (m_pCtx == nullptr) return call.leave(m_noSession);
  const qebResult_t result = joxExStopCapture(m_pCtx);
  status = result == QEB_RESULT_OK ? QEB_RESULT_OK : QEB_RESULT_GEN_ERROR;
  return call.leave(result);
}

qebResult_t CAPIHandlerJox::SetSecurityLevel(unsigned int level) {
  Call call{*this};
  return call.leave(joxExMatcherSetAccuracy(m_pCtx, level));
}

qebResult_t CAPIHandlerJox::EnrollPause() {
  Call call{*this};
  if (m_pCtx == nullptr) return call.leave(m_noSession);
  call.status("EnrollPause\n");
  return call.leave(joxExEnrollPause(m_pCtx));
}

qebResult_t CAPIHandlerJox::EnrollResume() {
  Call call{*this};
  if (m_pCtx == nullptr) return call.leave(m_noSession);
  call.status("EnrollResume\n");
  return call.leave(joxExEnrollResume(m_pCtx));
}

qebResult_t CAPIHandlerJox::GetFingerprintImage() {
  Call call{*this};
  call.status("GetFingerprintImage Starting ....\n");
  QEB_TRY(call, BeginCapture(call, "GetFingerprintImage"));
  call.status("Before calling joxExCaptureImage(),m_bSetOpTyp=%d...\n", m_bSetOpTyp.load());
  joxExCaptureResult_t capture{};
  const qebResult_t result = joxExCaptureImage(m_pCtx, EventsCB, this, &capture, JOXEX_CAPTURE_FINGER_UP_AFTER);
  m_state = qebServiceState_t::kReady;

  // The service keeps the image, which its listener is only lent.
  const qebObjects::Image image{result == QEB_RESULT_OK ? joxExCaptureResultImage(&capture) : nullptr};
  pal::keep(image.get());
  if (image) {
    call.status("After joxExGetImage(), row=%d,colum=%d, size=%d.\n", image->rows, image->columns, image->dataSize);
    return call.leave(SendImage(*image));
  }
  if (result != QEB_RESULT_OK) call.warn("joxExCaptureImage failed with result %d.\n", result);
  const qebResult_t answer = Send(result, JOXEX_EVENT_IMAGE, 0, nullptr);
  return call.leave(result != QEB_RESULT_OK ? result : answer);
}

// The lists start empty and pass a failure on: "busy" must not read as "nothing is enrolled".

qebResult_t CAPIHandlerJox::GetUserList(unsigned int& count, qebUserListEntry_t* list) {
  Call call{*this};
  count = 0;
  if (list == nullptr) return call.warn(QEB_RESULT_GEN_NULL_POINTER, "Invalid pUserList\n");
  *list = {};
  if (m_pCtx == nullptr) return call.leave(m_noSession);

  BlobList users;
  QEB_TRY(call, joxExGetEnrolledUserList(m_pCtx, &users.blobs, &users.count));
  call.status("GetUserList - %d user\n", users.count);
  for (uint32_t i = 0; i < users.count; ++i) {
    call.status("GetUserList - user(%d) UID length(%d) \n", i, users.blobs[i].length);
    for (const uint8_t byte : pal::bytesOf(users.blobs[i])) call.warn(" ***** pdata:%d\n", byte);
  }
  // The blobs come from the allocator that FreeBuffer returns them to, so the client gets them as they are.
  count = users.count;
  if (count != 0) *list = {std::exchange(users.count, 0), std::exchange(users.blobs, nullptr)};
  return call.leave(QEB_RESULT_OK);
}

qebResult_t CAPIHandlerJox::GetEnrolledFingerList(const char* userId, unsigned int& mask) {
  Call call{*this};
  mask = 0;
  if (userId == nullptr) return call.leave(QEB_RESULT_GEN_NULL_POINTER);
  if (m_pCtx == nullptr) return call.leave(m_noSession);

  qebBlobData_s user = pal::blobOf(pal::bytesOf(userId));
  BlobList subIds;
  QEB_TRY_OR(call, error, joxExGetSubIdList(m_pCtx, &user, &subIds.blobs, &subIds.count),
             "joxExGetSubIdList failed with return value: %d\n");
  for (const qebBlobData_s& subId : subIds) {
    const std::optional<uint32_t> finger = fingerOf(subId);
    if (finger && *finger > QEB_FINGER_LAST) {
      call.warn("Got finger index with value > 11: %d\n", *finger);
    } else if (finger) {
      mask |= 1U << *finger;
    }
  }
  return call.leave(QEB_RESULT_OK);
}

qebResult_t CAPIHandlerJox::GetTUIDsList(const qebBlobData_s* userId, qebTUIDsListEntry_t* out,
                                         const qebBlobData_s* subId) {
  Call call{*this};
  if (out == nullptr) return call.leave(QEB_RESULT_GEN_NULL_POINTER);
  *out = {};

  if (lacksItsBytes(userId) || lacksItsBytes(subId))
    return call.warn(QEB_RESULT_GEN_NULL_POINTER, "An id has no data.\n");
  const auto isGiven = [](const qebBlobData_s* id) { return id != nullptr && id->length != 0; };
  // A finger's number has four bytes. Any other length names no finger, which is not an answer of no templates.
  if (isGiven(subId) && subId->length != sizeof(uint32_t)) {
    return call.warn(QEB_RESULT_GEN_BAD_PARAM, "A sub id of %u bytes names no finger.\n", subId->length);
  }
  const qebBlobData_s user = isGiven(userId) ? *userId : qebBlobData_s{};
  BlobList tuids;
  QEB_TRY(call, joxExGetTuidList(m_pCtx, &user, isGiven(subId) ? subId : nullptr, &tuids.blobs, &tuids.count));
  if (tuids.count == 0) return call.leave(QEB_RESULT_OK);

  uint64_t totalLength = 0;
  for (const qebBlobData_s& tuid : tuids) totalLength += tuid.length;
  pal::Buffer<> joined;
  if (joined.allocate(totalLength) != QEB_RESULT_OK) return call.outOfMemory();
  pal::ByteWriter writer{joined};
  for (const qebBlobData_s& tuid : tuids) {
    call.status("*********pTUIDsListTemp[loopIndex].length %d \n", tuid.length);
    writer.bytes(pal::bytesOf(tuid));
  }
  *out = {tuids.count, joined.size(), joined.release()};
  pal::handOut(out->tuids);
  return call.leave(QEB_RESULT_OK);
}

qebResult_t CAPIHandlerJox::RemoveEnrolledFinger(const qebBlobData_s* userId, unsigned int finger) {
  Call call{*this};
  if (userId == nullptr || pal::bytesOf(*userId).empty() || m_pCtx == nullptr) {
    return call.warn(QEB_RESULT_GEN_NULL_POINTER, "NUll UserID or m_pCtx(%p) is null.\n", m_pCtx);
  }
  call.status("FingerIndex=%d.\n", finger);
  if (!isFinger(finger) && finger != QEB_FINGER_ALL) {
    return call.warn(QEB_RESULT_GEN_INVALID_VALUE, "Inavlid finger index (%d).\n", finger);
  }

  qebBlobData_s user = *userId;
  const qebResult_t result =
      finger == QEB_FINGER_ALL ? removeAllFingers(m_pCtx, user) : removeFinger(call, m_pCtx, user, finger);
  if (result != QEB_RESULT_OK) call.warn("FingerIndex(%d) not found.\n", finger);
  return call.leave(result);
}

}  // namespace qeb
