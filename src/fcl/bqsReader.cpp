// A BQS file loaded whole, and read by kind.
#include "fcl/bqsHandles.h"

using namespace fcl;

namespace {

using Payload = fclBqsPayload_u;

qebResult_t _fclBqsOpenPriv(fclBqsFile_t** phBqsFile, const char* path) {
  pal::Trace trace{kSystemFiles};
  if (phBqsFile == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid bqs file handle pointer.\n");
  auto reader = pal::make<fclBqsFile_t>();
  if (!reader) return trace.outOfMemory(QEB_RESULT_GEN_INVALID);

  pal::Handle<fclBqsIterator_t*, fclBqsIteratorClose> iterator;
  QEB_TRY(trace, fclBqsIteratorGetFirstA(iterator.out(), path));
  qebResult_t result = QEB_RESULT_OK;
  for (; result == QEB_RESULT_OK; result = fclBqsIteratorMoveToNext(iterator.get())) {
    const fclBqsSectionId_t id = iterator->current.record.id;
    if (id == FCL_BQS_SECTION_ID_UNRECOGNIZED) {
      trace.warn("Unable to recognize section. Skip it.\n");
    } else {
      reader->kept[id] = std::move(iterator->current);  // buffers and all, so the record's pointers stay good
    }
  }
  if (result != QEB_RESULT_GEN_NO_MORE_ENTRIES) return trace.leave(result);

  reader->file = std::move(iterator->file);
  *phBqsFile = reader.release();
  return trace.leave(QEB_RESULT_OK);
}

// `id` is that of a kind.
qebResult_t requireKept(const pal::Log& log, const fclBqsFile_t& reader, fclBqsSectionId_t id) {
  if (reader.kept[id].record.id == id) return QEB_RESULT_OK;
  if (const char* warning = kindWithId(id)->absentWarning) log.warn(warning, id);
  return QEB_RESULT_GEN_OBJECT_DOESNT_EXIST;
}

template <typename Record>
qebResult_t readKept(const fclBqsFile_t& reader, fclBqsSectionId_t id, Record Payload::*member, Record& out,
                     const char* function = __builtin_FUNCTION()) {
  pal::Trace trace{kSystemFiles, function};
  QEB_TRY(trace, requireKept(trace, reader, id));
  out = reader.kept[id].record.payload.*member;
  return trace.leave(QEB_RESULT_OK);
}

template <typename Record>
qebResult_t readKeptOfLayout(const fclBqsFile_t& reader, fclBqsSectionId_t id, Layout layout, Record Payload::*member,
                             Record& out, const char* function = __builtin_FUNCTION()) {
  pal::Log log{kSystemFiles, function};
  QEB_CHECK(requireLayout(log, id, layout));
  return readKept(reader, id, member, out, function);
}

// The caller gets the payload as the file holds it: the fixed part, four zeros in place of the pointer, the trailing
// data. A 64-bit pointer is wider than its place, so the trailing data overlap it, and it is cleared rather than
// handed out.
template <typename Record>
qebResult_t readKeptWithTrailing(const fclBqsFile_t& reader, fclBqsSectionId_t id, Record Payload::*member, Record* out,
                                 const char* function = __builtin_FUNCTION()) {
  QEB_CHECK(readKept(reader, id, member, *out, function));
  // The record is packed, so its pointer is read and cleared by value: no reference may bind to it.
  const pal::Bytes trailing{out->pTrailing, out->trailingSize};
  out->pTrailing = nullptr;
  uint8_t* const behindFixedPart = reinterpret_cast<uint8_t*>(out) + fixedPartOf(*out).size() + kReferenceSize;
  pal::copyBytes({behindFixedPart, trailing.size()}, trailing);
  return QEB_RESULT_OK;
}

}  // namespace

qebResult_t fclBqsOpenA(fclBqsFile_t** phBqsFile, const char* path) {
  pal::Trace trace{kSystemFiles};
  if (path == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid pointer to bqsFileName\n");
  return trace.leave(_fclBqsOpenPriv(phBqsFile, path));
}

qebResult_t fclBqsOpenW(fclBqsFile_t** phBqsFile, const uint16_t* path) {
  return fclBqsOpenA(phBqsFile, NarrowPath{path}.c_str());
}

qebResult_t fclBqsReadSection(fclBqsFile_t* hBqsFile, fclBqsSection_t* pSection) {
  pal::Trace trace{kSystemFiles};
  if (hBqsFile == nullptr) return trace.error(QEB_RESULT_GEN_BAD_PARAM, "hBqsFile is NULL.\n");
  if (pSection == nullptr) return trace.error(QEB_RESULT_GEN_BAD_PARAM, "pSection is NULL.\n");
  if (hBqsFile->isWriter) {
    return trace.error(QEB_RESULT_SYS_FILE_READ_FAILED, "Can't read from file, it is opened in write only mode.\n");
  }
  if (kindWithId(pSection->id) == nullptr) return trace.error(QEB_RESULT_GEN_BAD_PARAM, "Invalid section id.\n");
  QEB_TRY(trace, requireKept(trace, *hBqsFile, pSection->id));
  *pSection = hBqsFile->kept[pSection->id].record;
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t fclBqsReadSectionHeader(fclBqsFile_t* hBqsFile, fclBqsHeader_t* payload) {
  return readKept(*hBqsFile, FCL_BQS_SECTION_ID_HEADER, &Payload::header, *payload);
}

qebResult_t fclBqsReadSectionRegisters32(fclBqsFile_t* hBqsFile, fclBqsWordTable_t* payload) {
  return readKept(*hBqsFile, FCL_BQS_SECTION_ID_REGISTERS32, &Payload::wordTable, *payload);
}

qebResult_t fclBqsReadSectionTimeSlotTable32(fclBqsFile_t* hBqsFile, fclBqsWordTable_t* payload) {
  return readKept(*hBqsFile, FCL_BQS_SECTION_ID_TIME_SLOT_TABLE32, &Payload::wordTable, *payload);
}

qebResult_t fclBqsReadSectionClibrationResultsOld(fclBqsFile_t* hBqsFile, fclBqsClibrationResultsOld_t* payload) {
  return readKept(*hBqsFile, FCL_BQS_SECTION_ID_CLIBRATION_RESULTS_OLD, &Payload::clibrationResultsOld, *payload);
}

qebResult_t fclBqsReadSectionClibrationResults(fclBqsFile_t* hBqsFile, fclBqsClibrationResults_t* payload) {
  return readKept(*hBqsFile, FCL_BQS_SECTION_ID_CLIBRATION_RESULTS, &Payload::clibrationResults, *payload);
}

qebResult_t fclBqsReadSectionRawBufferedDataSize(fclBqsFile_t* hBqsFile, uint32_t* payload) {
  return readKept(*hBqsFile, FCL_BQS_SECTION_ID_RAW_BUFFERED_DATA_SIZE, &Payload::value, *payload);
}

qebResult_t fclBqsReadSectionGetPrintConfig(fclBqsFile_t* hBqsFile, fclBqsGetPrintConfig_t* payload) {
  return readKept(*hBqsFile, FCL_BQS_SECTION_ID_GETPRINT_CONFIG, &Payload::getPrintConfig, *payload);
}

qebResult_t fclBqsReadSectionSwipeDirection(fclBqsFile_t* hBqsFile, uint32_t* payload) {
  return readKept(*hBqsFile, FCL_BQS_SECTION_ID_SWIPE_DIRECTION, &Payload::value, *payload);
}

qebResult_t fclBqsReadSectionBitReduction(fclBqsFile_t* hBqsFile, fclBqsBitReduction_t* payload) {
  return readKept(*hBqsFile, FCL_BQS_SECTION_ID_BIT_REDUCTION, &Payload::bitReduction, *payload);
}

qebResult_t fclBqsReadSectionDiffLineLenLines(fclBqsFile_t* hBqsFile, fclBqsDiffLineLenLines_t* payload) {
  return readKept(*hBqsFile, FCL_BQS_SECTION_ID_DIFF_LINE_LEN_LINES, &Payload::diffLineLenLines, *payload);
}

qebResult_t fclBqsReadSectionUserInfo(fclBqsFile_t* hBqsFile, fclBqsUserInfo_t* payload) {
  return readKept(*hBqsFile, FCL_BQS_SECTION_ID_USER_INFO, &Payload::userInfo, *payload);
}

qebResult_t fclBqsReadSectionBaselineVariance(fclBqsFile_t* hBqsFile, uint32_t* payload) {
  return readKept(*hBqsFile, FCL_BQS_SECTION_ID_BASELINE_VARIANCE, &Payload::value, *payload);
}

qebResult_t fclBqsReadSectionFpEncoderInfo(fclBqsFile_t* hBqsFile, fclBqsFpEncoderInfo_t* payload) {
  return readKept(*hBqsFile, FCL_BQS_SECTION_ID_FP_ENCODER_INFO, &Payload::fpEncoderInfo, *payload);
}

qebResult_t fclBqsReadSectionFrameDimension(fclBqsFile_t* hBqsFile, fclBqsFrameDimension_t* payload) {
  return readKept(*hBqsFile, FCL_BQS_SECTION_ID_FRAME_DIMENSION, &Payload::frameDimension, *payload);
}

qebResult_t fclBqsReadSectionBlobData(fclBqsFile_t* hBqsFile, qebBlobData_s* payload, fclBqsSectionId_t id) {
  return readKeptOfLayout(*hBqsFile, id, Layout::kBlob, &Payload::blob, *payload);
}

qebResult_t fclBqsReadSectionBaselineData(fclBqsFile_t* hBqsFile, fclBqsBaselineData_t* payload, fclBqsSectionId_t id) {
  return readKeptOfLayout(*hBqsFile, id, Layout::kBaselineData, &Payload::baselineData, *payload);
}

qebResult_t fclBqsReadSectionBaselineImage(fclBqsFile_t* hBqsFile, fclBqsBaselineImage_t* payload,
                                           fclBqsSectionId_t id) {
  return readKeptOfLayout(*hBqsFile, id, Layout::kBaselineImage, &Payload::baselineImage, *payload);
}

qebResult_t fclBqsReadSectionRawFpData(fclBqsFile_t* hBqsFile, fclBqsRawFpData_t* payload, fclBqsSectionId_t id) {
  return readKeptOfLayout(*hBqsFile, id, Layout::kRawData, &Payload::rawFpData, *payload);
}

qebResult_t fclBqsReadSectionFingerOnOffArea(fclBqsFile_t* hBqsFile, fclBqsFingerOnOffArea_t* payload) {
  return readKeptWithTrailing(*hBqsFile, FCL_BQS_SECTION_ID_FINGER_ON_OFF_AREA, &Payload::fingerOnOffArea, payload);
}

qebResult_t fclBqsReadSectionRawDataTrim(fclBqsFile_t* hBqsFile, fclBqsRawDataTrim_t* payload) {
  return readKeptWithTrailing(*hBqsFile, FCL_BQS_SECTION_ID_RAW_DATA_TRIM, &Payload::rawDataTrim, payload);
}
