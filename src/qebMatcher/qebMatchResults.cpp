#include "qebMatcher/mssMatcher.h"

using namespace qebMatcher;

namespace {

using Record = qebMatchResults_t;

constexpr char kNullScore[] = "Invalid score pointer.\n";
constexpr char kNullMatchStatus[] = "Invalid match status pointer.\n";
constexpr char kNullStatus[] = "Invalid status pointer.\n";
constexpr char kNullRecord[] = "Invalid match results handle.\n";

// The fields are packed, so they are read by value and not through pointers to members.
template <typename T, typename Field>
qebResult_t readField(const Record* record, T* out, Field field, const char* nullOutput,
                      const char* nullRecord = kNullRecord, const char* function = __builtin_FUNCTION()) {
  pal::Trace trace{kSystemMatcher, function};
  if (out == nullptr) return trace.error(QEB_RESULT_GEN_NULL_POINTER, nullOutput);
  if (record == nullptr) return trace.error(QEB_RESULT_GEN_NULL_POINTER, nullRecord);
  if (!isResults(record)) return trace.error(QEB_RESULT_GEN_BAD_PARAM, "The match results handle is no live one.\n");
  *out = field(*record);
  return trace.leave(QEB_RESULT_OK);
}

}  // namespace

qebResult_t qebMatchResultsGetIndex(Record* hResults, uint32_t* pIndex) {
  const auto field = [](const Record& record) { return record.index; };
  return readField(hResults, pIndex, field, "Invalid index pointer.\n", "Invalid match results pointer.\n",
                   "qebMatchresultsGetIndex");
}

qebResult_t qebMatchResultsGetScore(Record* hResults, uint32_t* pScore) {
  const auto field = [](const Record& record) { return record.score; };
  return readField(hResults, pScore, field, kNullScore);
}

qebResult_t qebMatchResultsGetStatus(Record* hResults, uint32_t* pStatus) {
  const auto field = [](const Record& record) { return record.status; };
  return readField(hResults, pStatus, field, kNullMatchStatus);
}

qebResult_t qebMatchResultsGetLive(Record* hResults, uint32_t* pLive) {
  const auto field = [](const Record&) { return 1U; };
  return readField(hResults, pLive, field, kNullMatchStatus, kNullRecord, "qebMatchResultsGetStatus");
}

qebResult_t qebMatchResultsGetMatchStrength(Record* hResults, uint8_t* pStrength) {
  const auto field = [](const Record& record) { return record.matchStrength; };
  return readField(hResults, pStrength, field, kNullScore);
}

qebResult_t qebMatchResultsGetEnrollUpdate(Record* hResults, uint32_t* pUpdated) {
  const auto field = [](const Record& record) { return record.enrollUpdate; };
  return readField(hResults, pUpdated, field, "Invalid user ID pointer.\n");
}

qebResult_t qebMatchResultsGetEnrollTemplateStatus(Record* hResults, uint32_t* pStatus) {
  const auto field = [](const Record& record) { return record.enrollTemplateStatus; };
  return readField(hResults, pStatus, field, kNullStatus);
}

qebResult_t qebMatchResultsGetFingerCoverage(Record* hResults, uint32_t* pCoverage) {
  const auto field = [](const Record& record) { return record.fingerCoverage; };
  return readField(hResults, pCoverage, field, kNullStatus);
}

qebResult_t qebMatchResultsGetVerifyImgQuality(Record* hResults, uint32_t* pQuality) {
  const auto field = [](const Record& record) { return record.verifyImgQuality; };
  return readField(hResults, pQuality, field, kNullStatus);
}

qebResult_t qebMatchResultsGetMatchDetails() { return QEB_RESULT_GEN_NOT_IMPLEMENTED; }

qebResult_t qebMatchResultsDestroyHandle(Record* hResults) {
  pal::Trace trace{kSystemMatcher};
  if (pal::retire(hResults, pal::BlockKind::kMatchResults)) pal::destroy(hResults);
  return trace.leave(QEB_RESULT_GEN_INVALID);
}
