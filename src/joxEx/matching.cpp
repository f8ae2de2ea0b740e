// One image against the stored enrollments, and what follows from a match.
#include "joxEx/matching.h"

#include <algorithm>

#include "joxEx/capture.h"
#include "joxEx/database.h"
#include "pal/crypto/palCrypto.h"
#include "pal/os/palList.h"
#include "pal/os/palTime.h"

namespace joxEx {
namespace {

// What a batch costs besides the bytes of its enrollments.
constexpr uint32_t kBatchOverhead = 92;
constexpr uint32_t kEntryOverhead = 16;

constexpr uint32_t kMatcherIdWithOption = 101;
constexpr uint32_t kMatcherOption = 8;

// What an application's algorithm id asks of the match.
struct AppAlgorithm {
  uint32_t algId;
  uint32_t requestCode;
  bool fixesFarLevel;
};
constexpr AppAlgorithm kAppAlgorithms[] = {{2, 3, true}, {4, 5, false}};
constexpr uint32_t kAppFarLevel = 2;

// An algorithm counts only if the request service takes its request; a match that ended in a refused request would be
// lost on the caller.
const AppAlgorithm* findAppAlgorithm(uint32_t algId) {
  const auto* algorithm = std::ranges::find(kAppAlgorithms, algId, &AppAlgorithm::algId);
  if (algorithm == std::end(kAppAlgorithms)) return nullptr;
  const bool served = std::ranges::find(kAppRequestTypes, algorithm->requestCode) != std::end(kAppRequestTypes);
  return served ? algorithm : nullptr;
}

// An entry stands for every template id that begins with it.
bool _joxExMatchTuidWithTuidsList(std::span<const qebBlobData_s> list, pal::Bytes templateId) {
  return std::ranges::any_of(list, [&](const qebBlobData_s& entry) {
    const pal::Bytes prefix = pal::bytesOf(entry);
    return !prefix.empty() && prefix.size() <= templateId.size() && sameId(prefix, templateId.first(prefix.size()));
  });
}

// The enrollments that a request may match.
class Candidates {
 public:
  qebResult_t load(Context& ctx, const MatchRequest& request) {
    const bool restricted = !request.tuidList.empty() && request.tuidList.front().length != 0;
    qebResult_t kept = QEB_RESULT_OK;
    QEB_CHECK(withDatabase(ctx, [&] {
      const qebResult_t walked = forEachEnrollment(ctx, {request.userId, true}, [&](Enrollment& row) {
        if (!restricted || _joxExMatchTuidWithTuidsList(request.tuidList, row.templateId)) kept = keep(row);
        return kept;
      });
      // A row that cannot be read must not lock out the owners of those before it. A lack of memory says nothing of
      // the rows that it left unread, whose owners would be refused as strangers.
      return count_ != 0 && walked != QEB_RESULT_SYS_OUT_OF_MEMORY ? kept : walked;
    }));
    if (count_ == 0) return pal::Log{kSystem}.warn(QEB_RESULT_GEN_NO_MORE_ENTRIES, "There is no entries\n");

    QEB_CHECK(layOut(request.userId));
    const bool concernsCachedUser =
        request.userId == nullptr || sameId(pal::bytesOf(*request.userId), ctx.cachedUserId);
    if (concernsCachedUser && !request.matchOnly) putFirst(ctx.cachedTemplateId);
    return QEB_RESULT_OK;
  }

  std::span<const joxMatchEnrollment_t> entries() const { return entries_; }
  uint32_t largestData() const { return largestData_; }

 private:
  struct Node {
    Node* next;
    Enrollment row;
  };

  qebResult_t keep(Enrollment& row) {
    auto node = pal::make<Node>();
    if (!node) return pal::Log{kSystem}.outOfMemory();
    largestData_ = std::max(largestData_, row.data.size());
    node->row = std::move(row);
    rows_.append(std::move(node));
    ++count_;
    return QEB_RESULT_OK;
  }

  qebResult_t layOut(const qebBlobData_s* verifiedUser) {
    if (entries_.allocate(count_) != QEB_RESULT_OK) return pal::Log{kSystem}.outOfMemory();
    joxMatchEnrollment_t* entry = entries_.data();
    for (const Node& node : rows_) {
      const Enrollment& row = node.row;
      const qebBlobData_s userId = verifiedUser != nullptr ? *verifiedUser : row.userId.blob();
      *entry++ = {row.templateId.blob(), userId, row.subId.blob(), row.data.blob()};
    }
    return QEB_RESULT_OK;
  }

  // The matcher stops at the first match, and the finger that came last is the likeliest to come again.
  void putFirst(pal::Bytes templateId) {
    auto* cached = std::ranges::find_if(entries_, [&](const joxMatchEnrollment_t& entry) {
      return sameId(pal::bytesOf(entry.templateId), templateId);
    });
    if (templateId.empty() || cached == entries_.end()) return;
    pal::Log{kSystem}.status(
        "Cached last identified enrollment is found in template list. Swap records to match it first.\n");
    std::rotate(entries_.begin(), cached, cached + 1);
  }

  pal::List<Node> rows_;
  uint32_t count_ = 0;
  uint32_t largestData_ = 0;
  pal::Buffer<joxMatchEnrollment_t> entries_;
};

// How many of the entries fit the budget; at least one.
uint32_t batchLength(std::span<const joxMatchEnrollment_t> entries, uint32_t budget) {
  uint64_t size = 0;
  uint32_t count = 0;
  for (const joxMatchEnrollment_t& entry : entries) {
    size += uint64_t{kEntryOverhead} + entry.templateId.length + entry.userId.length + entry.subId.length +
            entry.enrollmentData.length;
    if (size > budget) break;
    ++count;
  }
  return std::max(count, 1U);
}

qebResult_t _joxExMatchImageToTemplatesHelper(Context& ctx, std::span<const joxMatchEnrollment_t> entries,
                                              uint32_t farLevel, joxMatchImageResult_t& outcome) {
  pal::Trace trace{kSystem};
  joxMatchParams_t params = matchParamsFor(ctx, farLevel);
  trace.status("nTransferLimit = %d, JOX_AVAILABLE_MEM_FOR_TPL_LIST = %d\n", ctx.templateTransferLimit,
               kNoTransferLimit);

  // A damaged enrollment is passed over, and the core names it in the log. It is reported only if no batch matches
  // and none held an enrollment that could be read: a stranger meets no damaged row.
  qebResult_t damage = QEB_RESULT_OK;
  bool readOne = false;
  for (uint32_t first = 0; first < entries.size(); params.firstBatch = 0) {
    const uint32_t count = batchLength(entries.subspan(first), ctx.templateTransferLimit - kBatchOverhead);
    outcome = {};
    const qebResult_t result = SENSOR_CALL(ctx, joxMatchImageToTemplates, &params, count, &entries[first], &outcome);
    if (result == QEB_RESULT_OK) {
      trace.status("++++++MATCHED matchIndex = %d, matchScore = %d\n", first + outcome.matchIndex, outcome.matchScore);
      return trace.leave(result);
    }
    if (joxIsDamagedEnrollment(result)) {
      if (damage == QEB_RESULT_OK) damage = result;
    } else if (result == QEB_RESULT_MATCHER_MATCH_FAILED) {
      readOne = true;
    } else {
      trace.error("joxMatchImageToTemplates failed - %d\n", result);
      return trace.error(result, "joxMatchImageToTemplates failed\n");
    }
    first += count;
  }
  return trace.leave(readOne || damage == QEB_RESULT_OK ? QEB_RESULT_MATCHER_MATCH_FAILED : damage);
}

qebResult_t fetchIdentity(Context& ctx, Identity& identity) {
  joxMatchResult_t match{};
  const qebResult_t sized = SENSOR_CALL(ctx, joxGetMatchResults, nullptr, &match);
  // An identity that fits into no bytes is none.
  if (sized != QEB_RESULT_GEN_BUFFER_TOO_SMALL) return firstFailure(sized, QEB_RESULT_GEN_ERROR);

  Identity fetched;
  if (fetched.userId.allocate(match.userId.length) != QEB_RESULT_OK ||
      fetched.subId.allocate(match.subId.length) != QEB_RESULT_OK ||
      fetched.templateId.allocate(match.templateId.length) != QEB_RESULT_OK) {
    return pal::Log{kSystem}.outOfMemory();
  }
  match = {fetched.subId.blob(), 0, 0, fetched.templateId.blob(), fetched.userId.blob()};
  QEB_CHECK(SENSOR_CALL(ctx, joxGetMatchResults, nullptr, &match));
  fetched.score = match.score;
  identity = std::move(fetched);
  return QEB_RESULT_OK;
}

// The cache only saves time, so it may as well stay empty for lack of memory.
void cacheIdentity(Context& ctx, const Identity& identity) {
  if (sameId(ctx.cachedTemplateId, identity.templateId)) return;
  ctx.cachedTemplateId.reset();
  if (ctx.cachedUserId.assign(identity.userId) == QEB_RESULT_OK &&
      ctx.cachedTemplateId.assign(identity.templateId) == QEB_RESULT_OK) {
    pal::Log{kSystem}.status("Cached last identity updated.\n");
  }
}

class MatchRun {
 public:
  MatchRun(Context& ctx, const MatchRequest& request, joxExAuthResult_t& result, Identity& identity, pal::Log& log)
      : ctx_{ctx}, request_{request}, result_{result}, identity_{identity}, log_{log}, farLevel_{ctx.farLevel} {}
  ~MatchRun() {
    if (matched_) endMatch(ctx_);
  }
  MatchRun(const MatchRun&) = delete;
  MatchRun& operator=(const MatchRun&) = delete;

  // Succeeds only with the identity in the result.
  qebResult_t recognise() {
    if (request_.appRequest != nullptr && !request_.matchOnly) {
      QEB_CHECK(chooseAppAlgorithm());
    }
    QEB_CHECK(match());
    QEB_CHECK(reportIdentity(ctx_, request_.matchOnly, identity_, result_));
    if (request_.matchOnly) return QEB_RESULT_OK;

    cacheIdentity(ctx_, identity_);
    if (request_.appRequest != nullptr) {
      QEB_TRY_OR(log_, error,
                 _joxExAppRequest(ctx_, appRequestCode_, &request_.appRequest->requestData, &result_.appResponse),
                 "_joxExAppRequest failed\n");
    }
    return rememberUser(ctx_, identity_.userId);
  }

  qebResult_t updateTemplate() {
    pal::Buffer<> room;
    if (room.allocate(largestData_) != QEB_RESULT_OK) return log_.outOfMemory();
    yieldToTheWakingPhone();

    qebBlobData_s updated = room.blob();
    QEB_TRY_OR(log_, error, SENSOR_CALL(ctx_, joxMatchPostProcess, &updated), "joxMatchPostProcess failed\n");
    matched_ = false;
    if (updated.length == 0) return QEB_RESULT_OK;

    const qebBlobData_s userId = identity_.userId.blob();
    const qebBlobData_s subId = identity_.subId.blob();
    const qebBlobData_s templateId = identity_.templateId.blob();
    const qebResult_t stored = withDatabase(
        ctx_, [&] { return CORE_CALL(ctx_, joxStgModifyEnrollment, &userId, &subId, &updated, &templateId); });
    // The enrollment was removed after it matched: the match stands, and there is nothing left to improve.
    if (stored == QEB_RESULT_GEN_NO_MORE_ENTRIES) {
      log_.status("The matched enrollment is gone; its template is not updated.\n");
      return QEB_RESULT_OK;
    }
    QEB_CHECK(stored);
    log_.status("Enrollment template is updated. \n");
    return QEB_RESULT_OK;
  }

 private:
  // The phone is waking up on the news of the match, and needs the processor and the flash more than this does. A
  // stop ends the wait, since the client wants the call back; the update that follows is short.
  void yieldToTheWakingPhone() {
    // The word is the client's to write through the pointer that joxExGetParam hands out, so it may hold any time.
    const uint32_t yieldMs = std::min(ctx_.templateUpdateYieldMs, JOXEX_MAX_TPL_UPD_YIELD_MS);
    if (yieldMs == 0) return;
    log_.status("Sleep template update operation to yield system resume (%d)ms.\n", yieldMs);
    // A wake may be left over from the capture; only the time or a stop ends the wait.
    const pal::Stopwatch yielded;
    for (uint32_t waited = 0; waited < yieldMs; waited = yielded.elapsedMs()) {
      if (waitForWake(ctx_, yieldMs - waited) == QEB_RESULT_GEN_CANCELED) {
        log_.status("The yield is stopped; the template is updated now.\n");
        return;
      }
    }
  }

  qebResult_t chooseAppAlgorithm() {
    QEB_CHECK(checkAppRequest(request_.appRequest));
    const AppAlgorithm& algorithm = *findAppAlgorithm(request_.appRequest->algId);
    appRequestCode_ = algorithm.requestCode;
    if (algorithm.fixesFarLevel) farLevel_ = kAppFarLevel;
    return QEB_RESULT_OK;
  }

  qebResult_t match() {
    Candidates candidates;
    qebResult_t result = candidates.load(ctx_, request_);
    if (result == QEB_RESULT_GEN_NO_MORE_ENTRIES) return QEB_RESULT_GEN_NO_MATCH;
    QEB_CHECK(result);
    largestData_ = candidates.largestData();

    joxMatchImageResult_t outcome{};
    result = _joxExMatchImageToTemplatesHelper(ctx_, candidates.entries(), farLevel_, outcome);
    matched_ = result == QEB_RESULT_OK;
    const bool damaged = joxIsDamagedEnrollment(result);
    const bool refused = result == QEB_RESULT_MATCHER_MATCH_FAILED || result == QEB_RESULT_GEN_NO_MORE_ENTRIES;
    if (refused || damaged || (matched_ && !request_.matchOnly)) {
      result_.imageQuality = outcome.imageQuality;
      result_.fingerCoverage = outcome.fingerCoverage;
    }
    if (matched_) {
      log_.status("Operation Succeeded\nMatching score is %d\n", outcome.matchScore);
      return QEB_RESULT_OK;
    }

    log_.error("_joxExMatchImageToTemplatesHelper failed with return value %d\n", result);
    if (!refused && !damaged) return result;
    log_.status("COVERAGE and Quality are %d\t%d\n", outcome.fingerCoverage, outcome.imageQuality);
    return refused ? QEB_RESULT_GEN_NO_MATCH : result;
  }

  Context& ctx_;
  const MatchRequest& request_;
  joxExAuthResult_t& result_;
  Identity& identity_;
  pal::Log& log_;
  uint32_t farLevel_;
  uint32_t appRequestCode_ = 0;
  uint32_t largestData_ = 0;
  bool matched_ = false;  // and the core's match has not been ended yet
};

}  // namespace

qebResult_t checkAppRequest(const joxExAppRequestData_t* appRequest) {
  if (appRequest == nullptr || findAppAlgorithm(appRequest->algId) != nullptr) return QEB_RESULT_OK;
  return pal::Log{kSystem}.error(QEB_RESULT_GEN_NOT_IMPLEMENTED, "Unsupported AlgID(%d). (%d)\n", appRequest->algId,
                                 QEB_RESULT_GEN_INVALID);
}

joxMatchParams_t matchParamsFor(const Context& ctx, uint32_t farLevel) {
  const uint32_t matcherId = ctx.matcherId;
  const uint32_t option = matcherId == kMatcherIdWithOption ? kMatcherOption : 0;
  return {JOX_MATCH_MODE_FIRST, farLevel, palGetSecondsSinceEpoch(), 1, option, matcherId};
}

qebResult_t reportIdentity(Context& ctx, bool matchOnly, Identity& identity, joxExAuthResult_t& result) {
  pal::Log log{kSystem};
  QEB_TRY_OR(log, error, fetchIdentity(ctx, identity), "joxGetMatchResults failed with return value %d\n");

  Identity copy;
  if (copy.userId.assign(identity.userId) != QEB_RESULT_OK || copy.subId.assign(identity.subId) != QEB_RESULT_OK ||
      copy.templateId.assign(identity.templateId) != QEB_RESULT_OK) {
    return log.outOfMemory();
  }
  result.userId = copy.userId.releaseBlob();
  result.subId = copy.subId.releaseBlob();
  result.matchScore = identity.score;
  pal::handOut(result.userId.pData);
  pal::handOut(result.subId.pData);
  if (!matchOnly) {
    result.templateId = copy.templateId.releaseBlob();
    pal::handOut(result.templateId.pData);
  }
  return QEB_RESULT_OK;
}

qebResult_t digestOf(pal::Bytes userId, pal::Secret<kDigestSize>& digest) {
  pal::Log log{kSystem};
  QEB_TRY_OR(log, error,
             palCryptoDigest(userId.data(), static_cast<uint32_t>(userId.size()), digest.data(), PAL_DIGEST_SHA256),
             "palCryptoDigest failed\n");
  return QEB_RESULT_OK;
}

void endMatch(Context& ctx) {
  qebBlobData_s noUpdate{};
  CORE_CALL(ctx, joxMatchPostProcess, &noUpdate);
}

qebResult_t _joxExMatchImageToTemplates(Context& ctx, const MatchRequest& request, joxExAuthResult_t& result,
                                        Identity& identity) {
  pal::Trace trace{kSystem};
  MatchRun run{ctx, request, result, identity, trace};
  const ShortageWatch shortage;
  const qebResult_t verdict = shortage.answer(run.recognise());
  if (request.matchOnly) return trace.leave(verdict);
  if (verdict != QEB_RESULT_OK) forgetUser(ctx);

  // The user is waiting for this; the update can follow at leisure. The match is a fact about the finger, which no
  // failure to store what it taught the template, such as a full disk, undoes: the stored template stays as it was.
  const qebResult_t told = ctx.listener.send(request.eventId(), result, verdict);
  QEB_TRY(trace, verdict);
  // A client that has not heard who matched cannot have let that user go on.
  if (told != QEB_RESULT_OK) {
    forgetUser(ctx);
    endMatch(ctx);
    return trace.error(QEB_RESULT_SYS_OUT_OF_MEMORY, "The match could not be reported (%d).\n", told);
  }
  if (const qebResult_t updated = run.updateTemplate(); updated != QEB_RESULT_OK) {
    trace.error(
        "The match stands, but the template that it improved could not be stored (%d): the stored one is "
        "kept as it was.\n",
        updated);
  }
  return trace.leave(QEB_RESULT_OK);
}

}  // namespace joxEx
