// Growing the raw-data section of a file that is being written.
#include "fcl/bqsHandles.h"

using namespace fcl;

namespace {

constexpr uint32_t kRawDataOffset = kSectionHeaderSize + RawHead::kSize;

struct Insertion {
  const uint8_t* data;
  uint32_t size;
  std::optional<uint32_t> offset;  // into the section's data; their end if not given
  bool recountLines;
  bool recordBufferedSize;
};

qebResult_t readHeaderAt(pal::Log& log, FILE* file, uint32_t offset, fclBqsSectionHeader_t& header) {
  uint8_t bytes[kSectionHeaderSize];
  if (!seekTo(file, offset) || !readAll(file, bytes)) {
    return log.error(QEB_RESULT_SYS_FILE_READ_FAILED, "Can't read section header.\n");
  }
  header = decodeSectionHeader(bytes);
  return QEB_RESULT_OK;
}

qebResult_t recordBufferedSize(pal::Log& log, fclBqsFile_t& writer, uint32_t size) {
  if (!writer.bufferedSizeOffset) return QEB_RESULT_OK;
  fclBqsSectionHeader_t header{};
  QEB_CHECK(readHeaderAt(log, writer.file.get(), *writer.bufferedSizeOffset, header));
  if (header.id != kFileRawBufferedDataSize) return QEB_RESULT_OK;  // an earlier insertion has moved it
  if (!seekTo(writer.file.get(), *writer.bufferedSizeOffset)) return QEB_RESULT_SYS_FILE_WRITE_FAILED;
  return writeSection(writer, kFileRawBufferedDataSize, imageOf(size));
}

qebResult_t _fclBqsUpdateRawFpSectionHeader(pal::Log& log, FILE* file, uint32_t sectionOffset, uint32_t dataSize) {
  const uint32_t headOffset = sectionOffset + kSectionHeaderSize;
  uint8_t bytes[RawHead::kSize];
  if (!seekTo(file, headOffset) || !readAll(file, bytes)) {
    return log.error(QEB_RESULT_SYS_FILE_READ_FAILED, "Can't read raw fingerprint data section header.\n");
  }
  pal::ByteReader in{bytes};
  const RawHead head = RawHead::read(in);
  if (head.lineLength == 0) return log.error(QEB_RESULT_GEN_UNEXPECTED_FORMAT, "Specified line length is 0\n");
  if (!seekTo(file, headOffset) || !writeAll(file, head.encode(dataSize))) {
    return log.error(QEB_RESULT_SYS_FILE_WRITE_FAILED, "Can't write raw fingerprint data section header.\n");
  }
  return QEB_RESULT_OK;
}

qebResult_t _fclBqsInsertRawFpData(pal::Log& log, fclBqsFile_t& writer, const Insertion& insertion) {
  FILE* file = writer.file.get();
  const uint32_t start = *writer.rawSectionOffset;
  fclBqsSectionHeader_t header{};
  QEB_CHECK(readHeaderAt(log, file, start, header));
  if (header.size < kRawDataOffset) {
    return log.error(QEB_RESULT_GEN_UNEXPECTED_FORMAT, "Section size is less than minimal valid size.\n");
  }
  const uint32_t present = header.size - kRawDataOffset;
  const uint32_t offset = insertion.offset.value_or(present);
  if (offset > present) return log.error(QEB_RESULT_GEN_BAD_PARAM, "Specified offset is incorrect.\n");
  if (uint64_t{header.size} + insertion.size > kMaxSectionSize)
    return log.error(QEB_RESULT_GEN_BAD_PARAM, "Invalid data size.\n");

  if (insertion.recordBufferedSize) QEB_CHECK(recordBufferedSize(log, writer, insertion.size));
  QEB_CHECK(fclInsertDataToFile(file, insertion.data, insertion.size, start + kRawDataOffset + offset));
  header.size += insertion.size;
  if (!seekTo(file, start) || !writeAll(file, encode(header))) {
    return log.error(QEB_RESULT_SYS_FILE_WRITE_FAILED, "Can't write section header.\n");
  }
  return insertion.recountLines ? _fclBqsUpdateRawFpSectionHeader(log, file, start, present + insertion.size)
                                : QEB_RESULT_OK;
}

qebResult_t insert(pal::Log& log, fclBqsFile_t* writer, const Insertion& insertion) {
  if (writer == nullptr) return log.error(QEB_RESULT_GEN_BAD_PARAM, "BQS file handle is null.\n");
  QEB_CHECK(requireFile(log, *writer));
  if (insertion.data == nullptr) return log.error(QEB_RESULT_GEN_BAD_PARAM, "Data pointer to insert is null.\n");
  if (insertion.size == 0) return log.error(QEB_RESULT_GEN_BAD_PARAM, "Invalid data size.\n");
  if (!writer->rawSectionOffset) return log.error(QEB_RESULT_GEN_BAD_PARAM, "No raw data section has been written.\n");

  const qebResult_t result = _fclBqsInsertRawFpData(log, *writer, insertion);
  // Whatever happened, the next section belongs at the end.
  const bool atEnd = palFileSeek(writer->file.get(), 0, SEEK_END) == 0;
  return result == QEB_RESULT_OK && !atEnd ? QEB_RESULT_SYS_FILE_WRITE_FAILED : result;
}

}  // namespace

qebResult_t fclBqsAppendRawData(fclBqsFile_t* hBqsFile, const uint8_t* data, uint32_t size, uint32_t updateHeader) {
  pal::Trace trace{kSystemFiles};
  return trace.leave(insert(trace, hBqsFile, {.data = data, .size = size, .recountLines = updateHeader == 1}));
}

qebResult_t fclBqsInsertRawData(fclBqsFile_t* hBqsFile, const uint8_t* data, uint32_t size, uint32_t offset) {
  pal::Trace trace{kSystemFiles};
  const Insertion insertion{
      .data = data, .size = size, .offset = offset, .recountLines = true, .recordBufferedSize = true};
  return trace.leave(insert(trace, hBqsFile, insertion));
}
