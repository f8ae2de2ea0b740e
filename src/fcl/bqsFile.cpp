// Creating and closing a BQS file, and the one way in which bytes reach it.
#include "fcl/bqsHandles.h"
#include "pal/palPort.h"

using namespace fcl;

namespace {

constexpr uint32_t kMemoryCapacity = 32768;
constexpr uint8_t kDefaultDescription[] = "BQS File from Quillmar Sensors, Inc.";  // stored with its terminator

qebResult_t _fclBQSCreatePriv(fclBqsFile_t** phBqsFile, const char* path) {
  pal::Trace trace{kSystemFiles};
  if (phBqsFile == nullptr) return trace.leave(QEB_RESULT_GEN_BAD_PARAM);
  auto writer = pal::make<fclBqsFile_t>();
  if (!writer) return trace.outOfMemory(QEB_RESULT_GEN_INVALID);
  writer->isWriter = true;

  if (path != nullptr) {
    QEB_TRY(trace, openBqs(path, "wb+", writer->file));
  } else if (writer->memory.allocate(kMemoryCapacity) != QEB_RESULT_OK) {
    return trace.outOfMemory(QEB_RESULT_GEN_INVALID);
  }
  *phBqsFile = writer.release();
  return trace.leave(QEB_RESULT_OK);
}

}  // namespace

namespace fcl {

qebResult_t openBqs(const char* path, const char* mode, pal::File& file) {
  char* fullPath = nullptr;
  QEB_CHECK(fclAppendExtentionToPath(&fullPath, kBqsExtension, path));
  const pal::Owned<char> owner{fullPath};
  file.reset(pal::openPrivate(fullPath, mode));
  if (file) return QEB_RESULT_OK;
  return pal::Log{kSystemFiles}.error(QEB_RESULT_SYS_FILE_OPEN_FAILED, "Failed to open %s file.\n", fullPath);
}

qebResult_t writeBytes(fclBqsFile_t& writer, pal::Bytes bytes) {
  if (writer.file) return writeAll(writer.file.get(), bytes) ? QEB_RESULT_OK : QEB_RESULT_SYS_FILE_WRITE_FAILED;
  const pal::MutableBytes room = writer.memory.span().subspan(writer.memoryUsed);
  if (bytes.size() >= room.size()) return QEB_RESULT_SYS_OUT_OF_MEMORY;
  writer.memoryUsed += pal::copyBytes(room, bytes);
  return QEB_RESULT_OK;
}

qebResult_t _WriteBqsSection(fclBqsFile_t& writer, const fclBqsSectionHeader_t& header, pal::Bytes payload) {
  if (payload.empty()) return QEB_RESULT_GEN_BAD_PARAM;
  QEB_CHECK(writeBytes(writer, encode(header)));
  return writeBytes(writer, payload);
}

qebResult_t writeSection(fclBqsFile_t& writer, fclBqsFileSectionId_t fileId, pal::Bytes payload, uint64_t bytesToFollow,
                         uint32_t version) {
  const uint64_t size = bytesToFollow + payload.size() + kSectionHeaderSize;
  const qebResult_t result = size <= kMaxSectionSize
                                 ? _WriteBqsSection(writer, {static_cast<uint32_t>(size), fileId, version}, payload)
                                 : QEB_RESULT_GEN_BAD_PARAM;
  if (result != QEB_RESULT_OK) pal::Log{kSystemFiles}.error("Write section %d failed with %d error.\n", fileId, result);
  return result;
}

qebResult_t requireFile(pal::Log& log, const fclBqsFile_t& writer) {
  return writer.file ? QEB_RESULT_OK : log.error(QEB_RESULT_GEN_BAD_PARAM, "Bqs file was not created sucessfully.\n");
}

}  // namespace fcl

qebResult_t fclBqsCreateA(fclBqsFile_t** phBqsFile, const char* path) { return _fclBQSCreatePriv(phBqsFile, path); }

qebResult_t fclBqsCreateW(fclBqsFile_t** phBqsFile, const uint16_t* path) {
  return path != nullptr ? _fclBQSCreatePriv(phBqsFile, NarrowPath{path}.c_str()) : QEB_RESULT_GEN_BAD_PARAM;
}

qebResult_t fclBqsFileDataGet(fclBqsFile_t* hBqsFile, qebBlobData_s* pData) {
  pal::Trace trace{kSystemFiles};
  if (hBqsFile == nullptr) return trace.error(QEB_RESULT_GEN_BAD_PARAM, "BQS file handle is null.\n");
  if (pData == nullptr) return trace.error(QEB_RESULT_GEN_BAD_PARAM, "Invalid pointer to alternative memory\n");
  hBqsFile->memory.shrink(hBqsFile->memoryUsed);
  *pData = hBqsFile->memory.blob();
  return trace.leave(QEB_RESULT_GEN_INVALID);
}

qebResult_t fclBqsClose(fclBqsFile_t* hBqsFile) {
  pal::Trace trace{kSystemFiles};
  const pal::Owned<fclBqsFile_t> bqs{hBqsFile};
  if (!bqs) return trace.leave(QEB_RESULT_GEN_BAD_PARAM);

  qebResult_t result = QEB_RESULT_OK;
  if (bqs->isWriter && !bqs->blobWritten) result = writeSection(*bqs, kFileDescription, kDefaultDescription);
  if (bqs->file) {
    if (!closeWritten(bqs->file) && bqs->isWriter) result = QEB_RESULT_SYS_FILE_WRITE_FAILED;
    palPortSync();
  }
  return trace.leave(result);
}
