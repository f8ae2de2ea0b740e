// Walking, listing and removing enrollments.
#include "joxEx/database.h"
#include "pal/os/palList.h"

namespace joxEx {
namespace {

// Calls read(userId, data, subId, templateId) for the lengths, and again for the values. `filter` stands in for the
// user id in a walk over one user.
template <typename Read>
qebResult_t readEnrollment(const Walk& walk, qebBlobData_s* filter, Enrollment& enrollment, Read read) {
  qebBlobData_s userId{};
  qebBlobData_s data{};
  qebBlobData_s subId{};
  qebBlobData_s templateId{};
  const auto ask = [&] {
    return read(walk.userId == nullptr ? &userId : filter, walk.withData ? &data : nullptr, &subId, &templateId);
  };

  enrollment = {};
  if (const qebResult_t result = ask(); result != QEB_RESULT_GEN_BUFFER_TOO_SMALL) return result;

  const std::pair<qebBlobData_s&, pal::Buffer<>&> items[] = {{userId, enrollment.userId},
                                                             {data, enrollment.data},
                                                             {subId, enrollment.subId},
                                                             {templateId, enrollment.templateId}};
  for (const auto& [blob, buffer] : items) {
    if (blob.length == 0) continue;
    if (buffer.allocate(blob.length) != QEB_RESULT_OK) {
      return pal::Log{kSystem}.outOfMemory();
    }
    blob = buffer.blob();
  }
  return ask();
}

// Ids gathered for a client.
class IdList {
 public:
  uint32_t count() const { return count_; }

  qebResult_t add(pal::Buffer<>& id) {
    auto node = pal::make<Node>();
    if (!node) return pal::Log{kSystem}.outOfMemory();
    node->id = std::move(id);
    nodes_.append(std::move(node));
    ++count_;
    return QEB_RESULT_OK;
  }

  qebResult_t addIfNew(pal::Buffer<>& id) {
    const bool listed = nodes_.find([&](const Node& node) { return sameId(node.id, id); }) != nullptr;
    return listed ? QEB_RESULT_OK : add(id);
  }

  // Moves the ids into an array of blobs, if the client wants one.
  qebResult_t deliver(qebBlobData_s** list, uint32_t& count) {
    if (list != nullptr) {
      pal::Buffer<qebBlobData_s> array;
      if (array.allocate(count_) != QEB_RESULT_OK) return pal::Log{kSystem}.outOfMemory();
      qebBlobData_s* slot = array.data();
      for (Node& node : nodes_) {
        *slot = node.id.releaseBlob();
        pal::handOut((slot++)->pData);
      }
      *list = array.release();
      pal::handOut(*list);
    }
    count = count_;
    return QEB_RESULT_OK;
  }

 private:
  struct Node {
    Node* next;
    pal::Buffer<> id;
  };

  pal::List<Node> nodes_;
  uint32_t count_ = 0;
};

template <typename Visit>
qebResult_t gather(Context& ctx, const Walk& walk, Visit visit) {
  return withDatabase(ctx, [&] { return forEachEnrollment(ctx, walk, visit); });
}

// Only a blob that holds nothing at all means everybody. An id that is merely empty must not widen to that.
qebResult_t chooseUsers(pal::Log& log, const qebBlobData_s* userId, Walk& walk) {
  if (userId != nullptr && userId->length == 0 && userId->pData == nullptr) return QEB_RESULT_OK;
  if (!pal::hasBytes(userId)) return log.error(QEB_RESULT_GEN_NULL_POINTER, "NULL pointer received\n");
  walk.userId = userId;
  return QEB_RESULT_OK;
}

qebResult_t _joxExRemoveEnrolledTemplate(Context& ctx, const qebBlobData_s* userId, const qebBlobData_s* subId,
                                         const qebBlobData_s* templateId) {
  pal::Trace trace{kSystem};
  if (!pal::hasBytes(templateId) && !(pal::hasBytes(userId) && pal::hasBytes(subId))) {
    return trace.error(QEB_RESULT_GEN_NULL_POINTER, "NULL pointer received\n");
  }
  return trace.leave(withDatabase(ctx, [&] {
    const qebResult_t result = CORE_CALL(ctx, joxStgDeleteEnrollment, userId, subId, templateId);
    if (result == QEB_RESULT_GEN_NO_MORE_ENTRIES) {
      return trace.warn(QEB_RESULT_GEN_OBJECT_DOESNT_EXIST, "Specified enrollment does not exist in database.\n");
    }
    if (result != QEB_RESULT_OK) trace.error("qebStgDeleteEnrollment failed with return value %d\n", result);
    return result;
  }));
}

qebResult_t _joxExGetEnrolledUserList(Context& ctx, qebBlobData_s** list, uint32_t* count) {
  pal::Trace trace{kSystem};
  if (count == nullptr) return trace.error(QEB_RESULT_GEN_BAD_PARAM, "NULL pointer received\n");

  IdList users;
  QEB_TRY(trace, gather(ctx, {}, [&](Enrollment& row) { return users.addIfNew(row.userId); }));
  return trace.leave(users.deliver(list, *count));
}

qebResult_t _joxExGetSubIdList(Context& ctx, const qebBlobData_s* userId, qebBlobData_s** list, uint32_t* count) {
  pal::Trace trace{kSystem};
  if (count == nullptr) return trace.error(QEB_RESULT_GEN_BAD_PARAM, "NULL pointer received\n");
  Walk walk;
  QEB_CHECK(chooseUsers(trace, userId, walk));

  IdList fingers;
  QEB_TRY(trace, gather(ctx, walk, [&](Enrollment& row) { return fingers.addIfNew(row.subId); }));
  return trace.leave(fingers.deliver(fingers.count() != 0 ? list : nullptr, *count));
}

qebResult_t _joxExGetTuidList(Context& ctx, const qebBlobData_s* userId, const qebBlobData_s* subId,
                              qebBlobData_s** list, uint32_t* count) {
  pal::Trace trace{kSystem};
  if (list == nullptr || count == nullptr) return trace.error(QEB_RESULT_GEN_BAD_PARAM, "NULL pointer received\n");
  Walk walk;
  QEB_CHECK(chooseUsers(trace, userId, walk));

  IdList templateIds;
  bool enrolled = false;
  bool heldLength = false;  // of a longer sub id than a new one may have, which only an earlier build stored
  QEB_TRY(trace, gather(ctx, walk, [&](Enrollment& row) {
            enrolled = true;
            heldLength = heldLength || (subId != nullptr && row.subId.size() == subId->length);
            const bool wanted = subId == nullptr || sameId(row.subId, pal::bytesOf(*subId));
            return wanted ? templateIds.add(row.templateId) : QEB_RESULT_OK;
          }));
  if (!heldLength) QEB_TRY(trace, refuseOverlongSubId(trace, subId));
  if (!enrolled) trace.status("Enrollment does not exist in database\n");
  return trace.leave(templateIds.deliver(enrolled ? list : nullptr, *count));
}

}  // namespace

qebResult_t closeDatabase(Context& ctx) {
  pal::Log log{kSystem};
  QEB_TRY_OR(log, warn, CORE_CALL(ctx, joxStgClose), "qebStgClose failed with return value %d\n");
  return QEB_RESULT_OK;
}

qebResult_t _joxExGetFirstEnrollment(Context& ctx, const Walk& walk, Enrollment& enrollment) {
  qebBlobData_s filter = walk.userId != nullptr ? *walk.userId : qebBlobData_s{};
  return readEnrollment(walk, &filter, enrollment,
                        [&](auto*... blobs) { return CORE_CALL(ctx, joxStgGetFirstEnrollment, blobs...); });
}

qebResult_t _joxExGetNextEnrollment(Context& ctx, const Walk& walk, Enrollment& enrollment) {
  return readEnrollment(walk, nullptr, enrollment,
                        [&](auto*... blobs) { return CORE_CALL(ctx, joxStgGetNextEnrollment, blobs...); });
}

qebResult_t _joxExUserExists(Context& ctx, const qebBlobData_s& userId) {
  Enrollment first;
  const qebResult_t result = withDatabase(ctx, [&] { return _joxExGetFirstEnrollment(ctx, {&userId}, first); });
  return result == QEB_RESULT_GEN_NO_MORE_ENTRIES ? QEB_RESULT_GEN_NO_MATCH : result;
}

}  // namespace joxEx

using namespace joxEx;

qebResult_t joxExRemoveEnrolledTemplate(joxExContext_t* hJoxEx, const qebBlobData_s* userId, const qebBlobData_s* subId,
                                        uint32_t) {
  Call call{hJoxEx};
  QEB_CHECK(call.admission());
  QEB_TRY_OR(call, error, _joxExRemoveEnrolledTemplate(*hJoxEx, userId, subId, nullptr),
             "_joxExRemoveEnrolledTemplate failed with return value %d\n");
  return call.leave(QEB_RESULT_OK);
}

qebResult_t joxExRemoveEnrolledTemplateByTuid(joxExContext_t* hJoxEx, const qebBlobData_s* templateId) {
  Call call{hJoxEx};
  QEB_CHECK(call.admission());
  QEB_TRY_OR(call, error, _joxExRemoveEnrolledTemplate(*hJoxEx, nullptr, nullptr, templateId),
             "_joxExRemoveEnrolledTemplate failed with return value %d\n");
  return call.leave(QEB_RESULT_OK);
}

// A database that cannot be opened, because it does not read, or because what lies beside it blocks every open, must
// not keep the phone from being reset: its files go without an open.
qebResult_t joxExDatabaseErase(joxExContext_t* hJoxEx) {
  Call call{hJoxEx};
  QEB_CHECK(call.admission());
  const qebResult_t result = withDatabase(*hJoxEx, [&] { return CORE_CALL(*hJoxEx, joxStgErase); });
  if (result == QEB_RESULT_OK) return call.leave(result);
  call.warn("The database could not be erased through an open (%d): its files are removed without one.\n", result);
  const pal::Lock lock{hJoxEx->deviceLock};
  return call.leave(CORE_CALL(*hJoxEx, joxStgEraseFiles, hJoxEx->activeDbPath));
}

qebResult_t joxExGetEnrolledUserList(joxExContext_t* hJoxEx, qebBlobData_s** list, uint32_t* count) {
  Call call{hJoxEx};
  QEB_CHECK(call.admission());
  return call.leave(_joxExGetEnrolledUserList(*hJoxEx, list, count));
}

qebResult_t joxExGetSubIdList(joxExContext_t* hJoxEx, const qebBlobData_s* userId, qebBlobData_s** list,
                              uint32_t* count) {
  Call call{hJoxEx};
  QEB_CHECK(call.admission());
  return call.leave(_joxExGetSubIdList(*hJoxEx, userId, list, count));
}

qebResult_t joxExGetTuidList(joxExContext_t* hJoxEx, const qebBlobData_s* userId, const qebBlobData_s* subId,
                             qebBlobData_s** list, uint32_t* count) {
  Call call{hJoxEx};
  QEB_CHECK(call.admission());
  return call.leave(_joxExGetTuidList(*hJoxEx, userId, subId, list, count));
}
