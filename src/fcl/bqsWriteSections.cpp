// Records to sections.
#include <algorithm>

#include "fcl/bqsHandles.h"

using namespace fcl;

namespace {

// The bytes of a table; none if it is missing or larger than a section can be.
template <typename Entry>
pal::Bytes tableBytes(const Entry* entries, uint32_t count) {
  if (entries == nullptr || count > kMaxSectionSize / sizeof(Entry)) return {};
  return {reinterpret_cast<const uint8_t*>(entries), count * sizeof(Entry)};
}

qebResult_t writeData(fclBqsFile_t& writer, fclBqsFileSectionId_t fileId, pal::Bytes data,
                      const char* function = __builtin_FUNCTION()) {
  pal::Trace trace{kSystemFiles, function};
  if (data.empty()) return trace.error(QEB_RESULT_GEN_BAD_PARAM, "Invalid data blob.\n");
  return trace.leave(writeSection(writer, fileId, data));
}

qebResult_t writeBaseline(pal::Log& log, fclBqsFile_t& writer, fclBqsFileSectionId_t fileId,
                          const fclBqsBaselineData_t& baseline) {
  const uint32_t size = uint32_t{baseline.dimensionA} * baseline.dimensionB;
  if (baseline.pData == nullptr && size != 0) return log.error(QEB_RESULT_GEN_BAD_PARAM, "Invalid data blob.\n");

  uint8_t dimensions[4];
  pal::ByteWriter{dimensions}.u16(baseline.dimensionB).u16(baseline.dimensionA);
  QEB_CHECK(writeSection(writer, fileId, dimensions, size));
  const qebResult_t result = writeBytes(writer, {baseline.pData, size});
  if (result == QEB_RESULT_OK) return result;
  return log.error(result, writer.file ? "Failed to write baseline data.\n"
                                       : "Failed to write baseline data to alternative memory.\n");
}

qebResult_t writeZeros(fclBqsFile_t& writer, uint32_t count) {
  constexpr uint8_t kZeros[256] = {};
  while (count != 0) {
    const uint32_t chunk = std::min<uint32_t>(count, sizeof kZeros);
    QEB_CHECK(writeBytes(writer, {kZeros, chunk}));
    count -= chunk;
  }
  return QEB_RESULT_OK;
}

qebResult_t writeWithTrailing(fclBqsFile_t& writer, fclBqsFileSectionId_t fileId, const auto& record) {
  const uint32_t size = record.trailingSize;
  const uint8_t* trailing = record.pTrailing;
  QEB_CHECK(writeSection(writer, fileId, fixedPartOf(record), uint64_t{kReferenceSize} + size));
  QEB_CHECK(writeZeros(writer, kReferenceSize));
  return trailing != nullptr ? writeBytes(writer, {trailing, size}) : writeZeros(writer, size);
}

// Where the next section will begin, if the writer has a file.
std::optional<uint32_t> nextOffset(const fclBqsFile_t& writer) {
  const int32_t position = writer.file ? palFileTell(writer.file.get()) : -1;
  return position >= 0 ? std::optional<uint32_t>{position} : std::nullopt;
}

qebResult_t writeRecord(fclBqsFile_t* writer, const SectionKind& kind, const fclBqsPayload_u& payload) {
  switch (kind.layout) {
    case Layout::kPlain:
      if (kind.fileId == kFileRawBufferedDataSize) return fclBqsWriteSectionRawBufferedDataSize(writer, &payload.value);
      return writeSection(*writer, kind.fileId, {reinterpret_cast<const uint8_t*>(&payload), kind.plainSize});
    case Layout::kBlob: return fclBqsWriteSectionBlobData(writer, &payload.blob, kind.id);
    case Layout::kWordTable:
      return writeData(*writer, kind.fileId, tableBytes(payload.wordTable.pWords, payload.wordTable.count));
    case Layout::kHeader: return fclBqsWriteSectionHeader(writer, &payload.header);
    case Layout::kCalibrationOld: return fclBqsWriteSectionClibrationResultsOld(writer, &payload.clibrationResultsOld);
    case Layout::kCalibration: return fclBqsWriteSectionClibrationResults(writer, &payload.clibrationResults);
    case Layout::kBaselineData: return fclBqsWriteSectionBaselineData(writer, &payload.baselineData, kind.id);
    case Layout::kBaselineImage: return fclBqsWriteSectionBaselineImage(writer, &payload.baselineImage, kind.id);
    case Layout::kRawData: return fclBqsWriteSectionRawFpData(writer, &payload.rawFpData, kind.id);
    case Layout::kFingerOnOffArea: return fclBqsWriteSectionFingerOnOffArea(writer, &payload.fingerOnOffArea);
    case Layout::kRawDataTrim: return fclBqsWriteSectionRawDataTrim(writer, &payload.rawDataTrim);
  }
  return QEB_RESULT_GEN_BAD_PARAM;
}

}  // namespace

qebResult_t fclBqsWriteSection(fclBqsFile_t* hBqsFile, const fclBqsSection_t* pSection) {
  pal::Trace trace{kSystemFiles};
  if (hBqsFile == nullptr) return trace.error(QEB_RESULT_GEN_BAD_PARAM, "hBqsFile is NULL.\n");
  if (pSection == nullptr) return trace.error(QEB_RESULT_GEN_BAD_PARAM, "pSection is NULL.\n");
  if (!hBqsFile->isWriter) {
    return trace.error(QEB_RESULT_SYS_FILE_WRITE_FAILED, "Can't write to file, it is opened in read only mode.\n");
  }
  const SectionKind* kind = kindWithId(pSection->id);
  if (kind == nullptr) return trace.error(QEB_RESULT_GEN_BAD_PARAM, "Invalid section id.\n");
  return trace.leave(writeRecord(hBqsFile, *kind, pSection->payload));
}

qebResult_t fclBqsWriteSectionHeader(fclBqsFile_t* hBqsFile, const fclBqsHeader_t* payload) {
  const pal::Bytes header = imageOf(*payload);
  QEB_CHECK(writeSection(*hBqsFile, kFileHeader, header.first(kHeaderFirstPartSize)));
  uint8_t tail[kHeaderTailSize] = {};
  pal::copyBytes(tail, header.subspan(kHeaderFirstPartSize));
  return writeSection(*hBqsFile, kFileHeaderTail, tail);
}

qebResult_t fclBqsWriteSectionBlobData(fclBqsFile_t* hBqsFile, const qebBlobData_s* payload, fclBqsSectionId_t id) {
  pal::Log log{kSystemFiles};
  QEB_CHECK(requireLayout(log, id, Layout::kBlob));
  QEB_CHECK(writeData(*hBqsFile, kindWithId(id)->fileId, pal::bytesOf(*payload)));
  hBqsFile->blobWritten = true;
  return QEB_RESULT_OK;
}

qebResult_t fclBqsWriteSectionRegisters32(fclBqsFile_t* hBqsFile, const fclBqsWordTable_t* payload) {
  return writeData(*hBqsFile, kFileRegisters32, tableBytes(payload->pWords, payload->count));
}

qebResult_t fclBqsWriteSectionTimeSlotTable32(fclBqsFile_t* hBqsFile, const fclBqsWordTable_t* payload) {
  return writeData(*hBqsFile, kFileTimeSlotTable32, tableBytes(payload->pWords, payload->count));
}

qebResult_t fclBqsWriteSectionClibrationResultsOld(fclBqsFile_t* hBqsFile,
                                                   const fclBqsClibrationResultsOld_t* payload) {
  uint8_t bytes[kOldCalibrationSize + sizeof payload->value];
  pal::ByteWriter out{bytes};
  out.u8(payload->flag != 0 ? 1 : 0);
  for (const uint32_t word : payload->words) out.u32(word);
  if (payload->valuePresent == 1) out.u32(payload->value);
  return writeSection(*hBqsFile, kFileCalibrationResultsOld, out.written());
}

qebResult_t fclBqsWriteSectionClibrationResults(fclBqsFile_t* hBqsFile, const fclBqsClibrationResults_t* payload) {
  pal::Trace trace{kSystemFiles};
  const pal::Bytes entries = tableBytes(payload->pEntries, payload->entryCount);
  if (entries.empty()) return trace.error(QEB_RESULT_GEN_BAD_PARAM, "Invalid calibration result entries.\n");

  uint8_t values[kCalibrationValuesSize] = {};
  pal::ByteWriter{values}.u32(payload->value0).u32(payload->value1);
  QEB_TRY(trace, writeSection(*hBqsFile, kFileCalibrationResults, values));
  return trace.leave(writeSection(*hBqsFile, kFileCalibrationEntries, entries, 0, payload->entryCount));
}

qebResult_t fclBqsWriteSectionBaselineData(fclBqsFile_t* hBqsFile, const fclBqsBaselineData_t* payload,
                                           fclBqsSectionId_t id) {
  pal::Trace trace{kSystemFiles};
  QEB_TRY(trace, requireLayout(trace, id, Layout::kBaselineData));
  return trace.leave(writeBaseline(trace, *hBqsFile, kindWithId(id)->fileId, *payload));
}

qebResult_t fclBqsWriteSectionBaselineImage(fclBqsFile_t* hBqsFile, const fclBqsBaselineImage_t* payload,
                                            fclBqsSectionId_t id) {
  pal::Trace trace{kSystemFiles};
  QEB_TRY(trace, requireLayout(trace, id, Layout::kBaselineImage));
  const fclBqsFileSectionId_t fileId = kindWithId(id)->fileId;
  QEB_TRY(trace, writeBaseline(trace, *hBqsFile, fileId, {payload->dimensionA, payload->dimensionB, payload->pData}));
  return trace.leave(writeSection(*hBqsFile, partnerOf(fileId), imageOf(payload->imageValue)));
}

qebResult_t fclBqsWriteSectionRawFpData(fclBqsFile_t* hBqsFile, const fclBqsRawFpData_t* payload,
                                        fclBqsSectionId_t id) {
  pal::Trace trace{kSystemFiles};
  if (payload->lineLength == 0) return trace.error(QEB_RESULT_GEN_BAD_PARAM, "Specified line length is 0\n");
  QEB_TRY(trace, requireLayout(trace, id, Layout::kRawData));
  // The size word counts the data, so a size without them would take in the next section.
  if (payload->pData == nullptr && payload->dataSize != 0) {
    return trace.error(QEB_RESULT_GEN_BAD_PARAM, "Invalid data blob.\n");
  }

  const std::optional<uint32_t> offset = nextOffset(*hBqsFile);
  const RawHead head{payload->lineLength, payload->pixelsPerLine};
  QEB_TRY(trace, writeSection(*hBqsFile, kindWithId(id)->fileId, head.encode(payload->dataSize), payload->dataSize));
  hBqsFile->rawSectionOffset = offset;
  if (payload->pData != nullptr) QEB_TRY(trace, writeBytes(*hBqsFile, {payload->pData, payload->dataSize}));
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t fclBqsWriteSectionRawBufferedDataSize(fclBqsFile_t* hBqsFile, const uint32_t* payload) {
  pal::Trace trace{kSystemFiles};
  QEB_TRY(trace, requireFile(trace, *hBqsFile));
  hBqsFile->bufferedSizeOffset = nextOffset(*hBqsFile);
  return trace.leave(writeSection(*hBqsFile, kFileRawBufferedDataSize, imageOf(*payload)));
}

qebResult_t fclBqsWriteSectionFingerOnOffArea(fclBqsFile_t* hBqsFile, const fclBqsFingerOnOffArea_t* payload) {
  return writeWithTrailing(*hBqsFile, kFileFingerOnOffArea, *payload);
}

qebResult_t fclBqsWriteSectionRawDataTrim(fclBqsFile_t* hBqsFile, const fclBqsRawDataTrim_t* payload) {
  return writeWithTrailing(*hBqsFile, kFileRawDataTrim, *payload);
}

qebResult_t fclBqsWriteSectionGetPrintConfig(fclBqsFile_t* hBqsFile, const fclBqsGetPrintConfig_t* payload) {
  return writeSection(*hBqsFile, kFileGetPrintConfig, imageOf(*payload));
}

qebResult_t fclBqsWriteSectionSwipeDirection(fclBqsFile_t* hBqsFile, const uint32_t* payload) {
  return writeSection(*hBqsFile, kFileSwipeDirection, imageOf(*payload));
}

qebResult_t fclBqsWriteSectionBitReduction(fclBqsFile_t* hBqsFile, const fclBqsBitReduction_t* payload) {
  return writeSection(*hBqsFile, kFileBitReduction, imageOf(*payload));
}

qebResult_t fclBqsWriteSectionDiffLineLenLines(fclBqsFile_t* hBqsFile, const fclBqsDiffLineLenLines_t* payload) {
  return writeSection(*hBqsFile, kFileDiffLineLenLines, imageOf(*payload));
}

qebResult_t fclBqsWriteSectionUserInfo(fclBqsFile_t* hBqsFile, const fclBqsUserInfo_t* payload) {
  return writeSection(*hBqsFile, kFileUserInfo, imageOf(*payload));
}

qebResult_t fclBqsWriteSectionBaselineVariance(fclBqsFile_t* hBqsFile, const uint32_t* payload) {
  return writeSection(*hBqsFile, kFileBaselineVariance, imageOf(*payload));
}

qebResult_t fclBqsWriteSectionFpEncoderInfo(fclBqsFile_t* hBqsFile, const fclBqsFpEncoderInfo_t* payload) {
  return writeSection(*hBqsFile, kFileFpEncoderInfo, imageOf(*payload));
}

qebResult_t fclBqsWriteSectionFrameDimension(fclBqsFile_t* hBqsFile, const fclBqsFrameDimension_t* payload) {
  return writeSection(*hBqsFile, kFileFrameDimension, imageOf(*payload));
}
