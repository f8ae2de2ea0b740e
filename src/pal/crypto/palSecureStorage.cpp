#include "pal/crypto/palSecureStorage.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "pal/debug/palTrace.h"
#include "pal/os/palBytes.h"
#include "pal/os/palFile.h"

using namespace pal;

namespace {

constexpr char kStoragePath[] = "/data/quillmar/qlmfpssc";

// The blob holds keys, and the C library would leave a copy of them in its buffer.
void switchOffBuffering(FILE* file) { std::setvbuf(file, nullptr, _IONBF, 0); }

qebResult_t checkBlob(const qebBlobData_s* blob, Log& log) {
  if (hasData(blob)) return QEB_RESULT_OK;
  return log.warn(QEB_RESULT_GEN_NULL_POINTER, "NULL pointer received.\n");
}

}  // namespace

qebResult_t palSecureStorageInit() { return Trace{kSystemSecureStorage}.leave(QEB_RESULT_OK); }

qebResult_t palSecureStoragePut(const char* /*name*/, const qebBlobData_s* pBlob, uint32_t /*reserved1*/,
                                uint32_t /*reserved2*/) {
  Trace trace{kSystemSecureStorage};
  QEB_TRY(trace, checkBlob(pBlob, trace));
  AtomicFile file{kStoragePath};
  if (file.stream() == nullptr) {
    return trace.warn(QEB_RESULT_SYS_FILE_OPEN_FAILED, "Failed to create/open the file storage.\n");
  }
  switchOffBuffering(file.stream());
  if (palFileWrite(pBlob->pData, 1, pBlob->length, file.stream()) != pBlob->length || file.commit() != QEB_RESULT_OK) {
    return trace.warn(QEB_RESULT_SYS_FILE_WRITE_FAILED, "Failed to write to the file storage.\n");
  }
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t palSecureStorageGet(const char* /*name*/, qebBlobData_s* pBlob, uint32_t /*reserved1*/,
                                uint32_t /*reserved2*/) {
  Trace trace{kSystemSecureStorage};
  QEB_TRY(trace, checkBlob(pBlob, trace));
  const File file{palFileOpen(kStoragePath, "rb")};
  if (!file) return trace.warn(QEB_RESULT_SYS_FILE_OPEN_FAILED, "Failed to open the file storage.\n");
  switchOffBuffering(file.get());

  // A read that an error cut short must not pass for a short file, which the caller would replace.
  const uint32_t count = palFileRead(pBlob->pData, 1, pBlob->length, file.get());
  if (count == 0 || std::ferror(file.get()) != 0) {
    return trace.warn(QEB_RESULT_SYS_FILE_READ_FAILED, "Failed to read from the file storage.\n");
  }
  pBlob->length = count;
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t palSecureStorageRemove() {
  Trace trace{kSystemSecureStorage};
  const NativePath path{kStoragePath};
  if (unlink(path.c_str()) != 0 && errno != ENOENT) return trace.warn(QEB_RESULT_GEN_ERROR, "Could not delete file.\n");
  return trace.leave(QEB_RESULT_OK);
}

bool pal::secureStorageIsVacant() {
  const NativePath path{kStoragePath};
  struct stat file {};
  if (lstat(path.c_str(), &file) != 0) return errno == ENOENT;
  return S_ISREG(file.st_mode) && file.st_size == 0;
}
