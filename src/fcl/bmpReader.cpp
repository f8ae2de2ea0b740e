#include "fcl/fclBmp.h"
#include "fcl/fclInternal.h"
#include "qebObjects/bmpFormat.h"

using namespace fcl;
using namespace qebObjects;

namespace {

// The reader's own results, which its callers know by number.
constexpr qebResult_t kNothingToLoad{103};
constexpr qebResult_t kNoMemory{1};

// Reported whatever the file says.
constexpr uint32_t kAssumedResolution = 363;

struct StoredRows {
  uint32_t pixelSize;
  uint64_t rowSize;
  uint32_t padding;
};

qebResult_t readHeaders(FILE* file, BmpHeaders& headers) {
  uint8_t bytes[kBmpHeadersSize];
  const uint32_t count = palFileRead(bytes, 1, sizeof bytes, file);
  if (count == 0) return kNothingToLoad;
  pal::ByteReader in{{bytes, count}};
  headers = readBmpHeaders(in);
  return in.ok() ? QEB_RESULT_OK : QEB_RESULT_SYS_FILE_READ_FAILED;
}

// Works out how the rows are stored, and that the file really holds them, before anything is sized by them.
qebResult_t locateRows(const BmpHeaders& headers, int32_t fileSize, StoredRows& stored) {
  if (headers.rows == 0 || headers.columns == 0) return kNothingToLoad;
  stored.pixelSize = headers.bitsPerPixel / CHAR_BIT;
  if (stored.pixelSize == 0 || headers.pixelOffset < kBmpHeadersSize) return QEB_RESULT_GEN_UNEXPECTED_FORMAT;

  stored.rowSize = uint64_t{headers.columns} * stored.pixelSize;
  const int64_t available = int64_t{fileSize} - headers.pixelOffset;
  if (std::cmp_greater(stored.rowSize, available)) return QEB_RESULT_SYS_FILE_READ_FAILED;

  // Some tools pad no rows, which shows in the image size they state.
  const uint64_t unpaddedSize = stored.rowSize * headers.rows;
  stored.padding = unpaddedSize < headers.imageSize ? bmpPadding(stored.rowSize) : 0;
  const uint64_t needed = unpaddedSize + uint64_t{stored.padding} * (headers.rows - 1);
  return std::cmp_greater(needed, available) ? QEB_RESULT_SYS_FILE_READ_FAILED : QEB_RESULT_OK;
}

qebResult_t readPixels(FILE* file, const BmpHeaders& headers, bool topDown, pal::Buffer<>& pixels) {
  StoredRows stored{};
  QEB_CHECK(locateRows(headers, fclGetFileSize(file), stored));
  pal::Buffer<> row;
  if (pixels.allocate(uint64_t{headers.rows} * headers.columns) != QEB_RESULT_OK ||
      row.allocate(stored.rowSize) != QEB_RESULT_OK) {
    return kNoMemory;
  }

  for (uint32_t index = 0; index < headers.rows; ++index) {
    if (!seekTo(file, headers.pixelOffset + index * (stored.rowSize + stored.padding)) || !readAll(file, row)) {
      return QEB_RESULT_SYS_FILE_READ_FAILED;
    }
    uint8_t* out = &pixels[size_t{topDown ? index : headers.rows - 1 - index} * headers.columns];
    for (size_t column = 0; column < headers.columns; ++column) out[column] = row[column * stored.pixelSize];
  }
  return QEB_RESULT_OK;
}

}  // namespace

qebResult_t fclLoadBmpImage(uint8_t** ppPixels, const char* fileName, uint32_t* pRows, uint32_t* pColumns,
                            uint32_t* pImagerInfo0, uint32_t* pImagerInfo1, uint32_t* pXResolution,
                            uint32_t* pYResolution, int32_t* pImagerInfo2, uint8_t* pImagerInfo3, uint8_t* pImagerInfo4,
                            uint32_t topDown) {
  pal::Trace trace{kSystemFiles};
  const pal::File file{palFileOpen(fileName, "rb")};
  if (!file) return trace.leave(QEB_RESULT_SYS_FILE_OPEN_FAILED);

  BmpHeaders headers;
  QEB_TRY(trace, readHeaders(file.get(), headers));
  *pRows = headers.rows;
  *pColumns = headers.columns;
  *pImagerInfo0 = headers.reserved[kBmpImagerInfo0];
  *pImagerInfo1 = headers.reserved[kBmpImagerInfo1];
  *pImagerInfo2 = static_cast<int8_t>(headers.reserved[kBmpImagerInfo2]);
  *pImagerInfo3 = static_cast<uint8_t>(headers.importantColours);
  *pImagerInfo4 = headers.reserved[kBmpImagerInfo4];
  *pXResolution = kAssumedResolution;
  *pYResolution = kAssumedResolution;

  pal::Buffer<> pixels;
  QEB_TRY(trace, readPixels(file.get(), headers, topDown != 0, pixels));
  *ppPixels = pixels.release();
  return trace.leave(QEB_RESULT_OK);
}
