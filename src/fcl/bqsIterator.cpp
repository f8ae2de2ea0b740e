// Walking a BQS file section by section.

#include "fcl/bqsHandles.h"

using namespace fcl;

namespace {

qebResult_t cutShort(pal::Log& log, FILE* file) {
  palFileSeek(file, 0, SEEK_END);  // what is left is part of this section, not another one
  return log.error(QEB_RESULT_SYS_FILE_READ_FAILED, "Failed to read from BQS file.\n");
}

qebResult_t _fclBqsReadNextSection(FILE* file, StoredSection& section) {
  pal::Log log{kSystemFiles};
  uint8_t bytes[kSectionHeaderSize];
  const uint32_t count = palFileRead(bytes, 1, sizeof bytes, file);
  if (count == 0) return std::ferror(file) != 0 ? cutShort(log, file) : QEB_RESULT_GEN_NO_MORE_ENTRIES;
  section.header = decodeSectionHeader({bytes, count});
  if (count < sizeof bytes || section.header.size < kSectionHeaderSize) {
    return log.error(QEB_RESULT_GEN_UNEXPECTED_FORMAT, "Invalid file format.\n");
  }

  const uint32_t length = section.header.size - kSectionHeaderSize;
  if (!section.buffer || section.buffer.size() < length) {
    // Only what the file can deliver is worth allocating.
    if (length > int64_t{fclGetFileSize(file)} - palFileTell(file)) return cutShort(log, file);
    if (section.buffer.allocate(length) != QEB_RESULT_OK) return log.outOfMemory(QEB_RESULT_GEN_INVALID);
  }
  return readAll(file, section.buffer.span().first(length)) ? QEB_RESULT_OK : cutShort(log, file);
}

// Reads sections up to one that was not joined ahead of its turn.
qebResult_t readUnjoined(fclBqsIterator_t& iterator, StoredSection& section) {
  for (;;) {
    QEB_CHECK(_fclBqsReadNextSection(iterator.file.get(), section));
    const uint32_t fileId = section.header.id;
    if (partnerOf(fileId) == kFileNone || iterator.joinedAhead[fileId] == 0) return QEB_RESULT_OK;
    --iterator.joinedAhead[fileId];
  }
}

// Looks ahead for the first section of `fileId` past the `joined` ones that are taken already, and comes back.
// NO_MORE_ENTRIES if the rest of the file has none.
qebResult_t findAhead(FILE* file, uint32_t fileId, uint32_t joined, StoredSection& section) {
  const int32_t position = palFileTell(file);
  qebResult_t result = QEB_RESULT_OK;
  for (uint32_t passed = 0;;) {
    result = _fclBqsReadNextSection(file, section);
    if (result != QEB_RESULT_OK) break;
    if (section.header.id == fileId && passed++ == joined) break;
  }
  if (result != QEB_RESULT_OK && result != QEB_RESULT_GEN_NO_MORE_ENTRIES) return result;
  return seekTo(file, position) ? result : QEB_RESULT_SYS_FILE_READ_FAILED;
}

qebResult_t advance(fclBqsIterator_t& iterator) {
  auto& [record, own, partner] = iterator.current;
  QEB_CHECK(readUnjoined(iterator, own));

  const uint32_t partnerId = partnerOf(own.header.id);
  if (partnerId == kFileNone) return _fclConstructSection(record, own, nullptr);
  uint32_t& joined = iterator.joinedAhead[partnerId];
  const qebResult_t search = findAhead(iterator.file.get(), partnerId, joined, partner);
  if (search == QEB_RESULT_GEN_NO_MORE_ENTRIES) return _fclConstructSection(record, own, nullptr);
  QEB_CHECK(search);
  ++joined;
  return _fclConstructSection(record, own, &partner);
}

qebResult_t nullIterator(pal::Log& log) { return log.error(QEB_RESULT_GEN_BAD_PARAM, "Iterator handle is null.\n"); }

}  // namespace

qebResult_t fclBqsIteratorGetFirstA(fclBqsIterator_t** phIterator, const char* path) {
  pal::Trace trace{kSystemFiles};
  if (path == nullptr) return trace.error(QEB_RESULT_GEN_BAD_PARAM, "BQS file name is NULL.\n");
  if (phIterator == nullptr) return trace.error(QEB_RESULT_GEN_BAD_PARAM, "Iterator handle pointer is NULL.\n");

  auto iterator = pal::make<fclBqsIterator_t>();
  if (!iterator) return trace.outOfMemory(QEB_RESULT_GEN_INVALID);
  QEB_TRY(trace, openBqs(path, "rb", iterator->file));
  QEB_TRY(trace, advance(*iterator));
  *phIterator = iterator.release();
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t fclBqsIteratorGetFirstW(fclBqsIterator_t** phIterator, const uint16_t* path) {
  return fclBqsIteratorGetFirstA(phIterator, NarrowPath{path}.c_str());
}

qebResult_t fclBqsIteratorMoveToNext(fclBqsIterator_t* hIterator) {
  pal::Trace trace{kSystemFiles};
  if (hIterator == nullptr) return nullIterator(trace);
  const qebResult_t result = advance(*hIterator);
  if (result != QEB_RESULT_OK) hIterator->current.record = {};  // it may point into a buffer that is gone
  return trace.leave(result);
}

qebResult_t fclBqsIteratorMoveToFirst(fclBqsIterator_t* hIterator) {
  pal::Trace trace{kSystemFiles};
  if (hIterator == nullptr) return nullIterator(trace);
  std::rewind(hIterator->file.get());
  hIterator->joinedAhead = {};
  return trace.leave(fclBqsIteratorMoveToNext(hIterator));
}

qebResult_t fclBqsIteratorGetData(fclBqsIterator_t* hIterator, fclBqsSection_t* pSection) {
  pal::Trace trace{kSystemFiles};
  if (hIterator == nullptr) return nullIterator(trace);
  if (pSection == nullptr) return trace.error(QEB_RESULT_GEN_BAD_PARAM, "Section pointer is null.\n");
  *pSection = hIterator->current.record;
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t fclBqsIteratorClose(fclBqsIterator_t* hIterator) {
  pal::Trace trace{kSystemFiles};
  pal::destroy(hIterator);
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t fclBqsWriteSectionByIterator(fclBqsFile_t* hBqsFile, fclBqsIterator_t* hIterator) {
  pal::Trace trace{kSystemFiles};
  if (hIterator == nullptr) return nullIterator(trace);
  if (hBqsFile == nullptr) return trace.error(QEB_RESULT_GEN_BAD_PARAM, "BQS file handle is null.\n");
  const fclBqsSection_t& record = hIterator->current.record;
  if (record.id != FCL_BQS_SECTION_ID_UNRECOGNIZED) return trace.leave(fclBqsWriteSection(hBqsFile, &record));
  const fclBqsUnrecognized_t& section = record.payload.unrecognized;
  return trace.leave(_WriteBqsSection(*hBqsFile, section.header, {section.pData, section.length}));
}
