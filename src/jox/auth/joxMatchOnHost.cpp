// Matching against the open database, one batch per call.
#include "jox/auth/authData.h"
#include "jox/joxEnrollmentRows.h"
#include "pal/os/palList.h"

using namespace jox;
using pal::Trace;

namespace {

constexpr uint64_t kMaxBatchBytes = 128000;

uint64_t sizeOf(const joxEnrollmentRecord_t& record) {
  return uint64_t{record.templateId.size()} + record.userId.size() + record.subId.size() + record.enrollmentData.size();
}

class Batch {
 public:
  // An enrollment above the limit gets a batch to itself.
  bool hasRoomFor(const joxEnrollmentRecord_t& record) const {
    return count_ == 0 || bytes_ + sizeOf(record) <= kMaxBatchBytes;
  }

  qebResult_t take(joxEnrollmentRecord_t& record) {
    auto entry = pal::make<Entry>();
    if (!entry) return QEB_RESULT_SYS_OUT_OF_MEMORY;
    bytes_ += sizeOf(record);
    ++count_;
    entry->record = std::move(record);
    entries_.append(std::move(entry));
    return QEB_RESULT_OK;
  }

  // The blobs point into the batch.
  qebResult_t list(pal::Buffer<joxMatchEnrollment_t>& enrollments) const {
    QEB_CHECK(enrollments.allocate(count_));
    joxMatchEnrollment_t* next = enrollments.data();
    for (const Entry& entry : entries_) {
      const joxEnrollmentRecord_t& record = entry.record;
      *next++ = {record.templateId.blob(), record.userId.blob(), record.subId.blob(), record.enrollmentData.blob()};
    }
    return QEB_RESULT_OK;
  }

 private:
  struct Entry {
    Entry* next;
    joxEnrollmentRecord_t record;
  };

  pal::List<Entry> entries_;
  uint32_t count_ = 0;
  uint64_t bytes_ = 0;
};

qebResult_t startIteration(Trace& trace, const joxStorageCtx_t& storage, const qebBlobData_s* userId,
                           joxEnrollmentRecord_t& first) {
  const qebResult_t result = _joxStgGetFirstEnrollment(storage, userId, true, first);
  if (result == QEB_RESULT_GEN_NO_MORE_ENTRIES) return trace.warn(QEB_RESULT_GEN_NO_MATCH, "No more entries.\n");
  QEB_TRY_OR(trace, error, result, "_joxStgGetFirstEnrollment is failed with %d return value.\n");
  if (pal::hasBytes(userId) && first.userId.assign(pal::bytesOf(*userId)) != QEB_RESULT_OK) return trace.outOfMemory();
  return QEB_RESULT_OK;
}

// Fills the batch from the carried-over row on. `lastRows` tells that the database has no more.
qebResult_t collectBatch(Trace& trace, const joxStorageCtx_t& storage, joxEnrollmentRecord_t& carriedOver, Batch& batch,
                         bool& lastRows) {
  while (batch.hasRoomFor(carriedOver)) {
    if (batch.take(carriedOver) != QEB_RESULT_OK) return trace.outOfMemory();
    const qebResult_t result = _joxStgGetNextEnrollment(storage, carriedOver);
    if (result == QEB_RESULT_GEN_NO_MORE_ENTRIES) {
      lastRows = true;
      return trace.warn(QEB_RESULT_OK, "No more entries. \n");
    }
    QEB_TRY_OR(trace, error, result, "_joxStgGetNextEnrollment failed with return value %d\n");
  }
  return QEB_RESULT_OK;
}

// A batch without a match is no failure; one whose enrollments are all damaged is remembered, for the end of the run.
qebResult_t matchBatch(Trace& trace, joxCaptureCtx_t& ctx, joxMatchParams_t params, const Batch& batch, bool& matched) {
  joxMohCtx_t& moh = *ctx.mohCtx;
  pal::Buffer<joxMatchEnrollment_t> enrollments;
  if (batch.list(enrollments) != QEB_RESULT_OK) return trace.outOfMemory();
  // Whatever the caller's flag says, a later batch must not forget the match of an earlier one.
  params.firstBatch = !std::exchange(moh.started, true);

  joxMatchImageResult_t found{};
  const qebResult_t result = _joxMatchImageToTemplates(ctx, params, enrollments, found);
  matched = result == QEB_RESULT_OK;
  if (matched) {
    trace.warn("!!!!MATCHED matchIndex = %d, matchScore = %d!!!!\n", moh.matchedCount + found.matchIndex,
               found.matchScore);
    qebBlobData_s noUpdate{};
    _joxMatchPostProcess(ctx, noUpdate);
  } else if (joxIsDamagedEnrollment(result)) {
    if (moh.damage == QEB_RESULT_OK) moh.damage = result;
  } else if (result == QEB_RESULT_MATCHER_MATCH_FAILED) {
    moh.readOne = true;
  } else {
    return errorOnFailure(trace, result, "_joxMatchImageToTemplates is failed with %d return value.\n");
  }
  moh.matchedCount += enrollments.size();
  return QEB_RESULT_OK;
}

// Reads the next batch, the first starting the database's iteration, and matches it.
qebResult_t processBatch(Trace& trace, joxDevice_t& device, const qebBlobData_s* userId, const joxMatchParams_t& params,
                         bool& lastRows, bool& matched) {
  QEB_CHECK(checkStorageCtx(trace, &device));
  joxMohCtx_t& moh = *device.captureCtx->mohCtx;
  if (!moh.started) QEB_CHECK(startIteration(trace, *device.storageCtx, userId, moh.carriedOver));
  Batch batch;
  QEB_CHECK(collectBatch(trace, *device.storageCtx, moh.carriedOver, batch, lastRows));
  return matchBatch(trace, *device.captureCtx, params, batch, matched);
}

// Nothing held means no match. A damaged enrollment is reported only then, and only where no enrollment could be read.
void prepareMatchResult(Trace& trace, joxCaptureCtx_t& ctx) {
  trace.status("STEP: mohStatePrepMatchResult\n");
  joxMohCtx_t& moh = *ctx.mohCtx;
  const bool noneRead = !moh.readOne && moh.damage != QEB_RESULT_OK;
  if (ctx.authData->score == 0) moh.result = noneRead ? moh.damage : QEB_RESULT_GEN_NO_MATCH;
}

// Only a run that ends in a match leaves something behind, for joxGetMatchResults.
qebResult_t complete(Trace& trace, joxCaptureCtx_t& ctx, bool stopped) {
  trace.status("STEP: mohStateComplete\n");
  joxMohCtx_t& moh = *ctx.mohCtx;
  const qebResult_t result = moh.result;
  moh.state = mohStateComplete;
  moh.carriedOver = {};
  if (result != QEB_RESULT_OK || stopped) {
    forgetMatch(*ctx.authData);
    ctx.mohCtx.reset();
  }
  return result;
}

// One call matches one batch. The run goes on while rows remain and, when the first match is wanted, none was found;
// it ends with a failure, a stop request, or the result of the match.
qebResult_t _joxMatchImageToTemplatesMoh(joxDevice_t& device, uint32_t operation, const qebBlobData_s* userId,
                                         const joxMatchParams_t* params, uint32_t& asyncStatus) {
  Trace trace{kSystemCore};
  asyncStatus = JOX_ASYNC_DONE;
  if (params == nullptr) return trace.error(QEB_RESULT_GEN_BAD_PARAM, "pMatchParam is null.\n");
  joxCaptureCtx_t& ctx = *device.captureCtx;
  if (!establishAuthData(ctx)) return trace.outOfMemory();
  if (!ctx.mohCtx) {
    forgetMatch(*ctx.authData);
    ctx.mohCtx = pal::make<joxMohCtx_t>();
    if (!ctx.mohCtx) return trace.outOfMemory();
  }

  joxMohCtx_t& moh = *ctx.mohCtx;
  const bool stopped = operation == JOX_ASYNC_OP_CANCEL || operation == JOX_ASYNC_OP_ABORT;
  if (stopped) moh.state = mohStateComplete;
  if (moh.state == mohStateProcess) {
    trace.notice("STEP: mohStateProcess\n");
    bool lastRows = false;
    bool matched = false;
    moh.result = processBatch(trace, device, userId, *params, lastRows, matched);
    if (moh.result != QEB_RESULT_OK) {
      moh.state = mohStateComplete;
    } else if (lastRows || (matched && params->mode == JOX_MATCH_MODE_FIRST)) {
      moh.state = mohStatePrepMatchResult;
    } else {
      asyncStatus = JOX_ASYNC_IN_PROGRESS;
      return trace.leave(QEB_RESULT_OK);
    }
  }
  if (moh.state == mohStatePrepMatchResult) prepareMatchResult(trace, ctx);
  return trace.leave(complete(trace, ctx, stopped));
}

}  // namespace

qebResult_t joxMatchImageToTemplates2(joxDevice_t* hDevice, uint32_t operation, const qebBlobData_s* userId,
                                      const joxMatchParams_t* params, const void* /*reserved1*/,
                                      const void* /*reserved2*/, uint32_t* pAsyncCtx) {
  Trace trace{kSystemApi};
  QEB_TRY(trace, checkCaptureCtx(trace, hDevice));
  if (pAsyncCtx == nullptr) return trace.error(QEB_RESULT_GEN_BAD_PARAM, "pAsyncCtx is null.\n");
  if (*pAsyncCtx == JOX_ASYNC_START && hDevice->captureCtx->mohCtx) {
    trace.warn("!!!!Previous asynch operation wasn't cleaned up gracefully!!!!\n");
    hDevice->captureCtx->mohCtx.reset();
  }
  return errorOnFailure(trace, _joxMatchImageToTemplatesMoh(*hDevice, operation, userId, params, *pAsyncCtx),
                        "_joxMatchImageToTemplatesMoh is failed with %d return value.\n");
}
