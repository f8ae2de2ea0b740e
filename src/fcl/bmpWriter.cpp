#include <algorithm>

#include "fcl/fclBmp.h"
#include "fcl/fclInternal.h"
#include "qebObjects/bmpFormat.h"

using namespace fcl;
using namespace qebObjects;

namespace {

constexpr uint32_t kPixelsPerMetreAt72Dpi = 2834;

qebResult_t writeResult(bool written) { return written ? QEB_RESULT_OK : QEB_RESULT_SYS_FILE_WRITE_FAILED; }

bool writeHead(FILE* file, const BmpDescription& bitmap, BmpPalette palette = BmpPalette::kStraight) {
  uint8_t head[kBmpHeadSize];
  pal::ByteWriter out{head};
  writeBmpHead(out, bitmap, palette);
  return writeAll(file, head);
}

bool writeUnpacked(FILE* file, pal::Bytes packed) {
  uint8_t pixels[512];
  while (!packed.empty()) {
    const auto count = static_cast<uint32_t>(std::min(packed.size() * 2, sizeof pixels));
    fclUnpack4bitArray(packed.data(), pixels, count);
    if (!writeAll(file, {pixels, count})) return false;
    packed = packed.subspan(count / 2);
  }
  return true;
}

// An input row, and what follows it in the file.
struct RowLayout {
  uint32_t plainBytes;
  uint32_t packedBytes;
  uint32_t zeros;  // at most the padding and one pixel

  size_t inputSize() const { return size_t{plainBytes} + packedBytes; }
};

RowLayout plainRow(uint32_t columns) { return {columns, 0, bmpPadding(columns)}; }

bool writeRow(FILE* file, const uint8_t* row, const RowLayout& layout) {
  constexpr uint8_t kZeros[4] = {};
  return writeAll(file, {row, layout.plainBytes}) &&
         writeUnpacked(file, {row + layout.plainBytes, layout.packedBytes}) && writeAll(file, {kZeros, layout.zeros});
}

bool writeRows(FILE* file, const uint8_t* input, uint32_t rows, const RowLayout& layout, bool lastRowFirst = false) {
  for (uint32_t stored = 0; stored < rows; ++stored) {
    const uint32_t row = lastRowFirst ? rows - 1 - stored : stored;
    if (!writeRow(file, input + row * layout.inputSize(), layout)) return false;
  }
  return true;
}

// The whole rows in a buffer of fingerprint data, counted in 16 bits.
struct Fingerprint {
  uint16_t rows = 0;
  uint16_t columns = 0;  // 0 if there is nothing to write
};

Fingerprint measure(const pal::Log& log, const uint8_t* data, uint32_t dataSize, uint32_t columns) {
  if (data == nullptr) {
    log.warn("Invalid data handle\n");
    return {};
  }
  if (columns == 0 || dataSize < columns) {
    log.warn("Short fingerprint buffer.\n");
    return {};
  }
  return {static_cast<uint16_t>(dataSize / columns), static_cast<uint16_t>(columns)};
}

}  // namespace

qebResult_t fclWriteImageToBmpA(const char* fileName, qebImageHandle_t hImage) {
  pal::Trace trace{kSystemFiles};
  if (fileName == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid pointer to bqsFileName\n");
  return trace.leave(fclWriteImageToBmpFile(fileName, hImage));
}

qebResult_t fclWriteImageToBmpW(const uint16_t* fileName, qebImageHandle_t hImage) {
  return fclWriteImageToBmpA(NarrowPath{fileName}.c_str(), hImage);
}

qebResult_t fclWriteImageToBmpFile(const char* fileName, qebImageHandle_t hImage) {
  return qebImage2bmp(hImage, fileName);
}

qebResult_t qebImage2bmp(qebImageHandle_t hImage, const char* fileName) {
  pal::Trace trace{kSystemFiles};
  pal::File file{pal::openPrivate(fileName, "w+b")};
  if (!file) return trace.error(QEB_RESULT_SYS_FILE_OPEN_FAILED, "Failed to open file %s\n", fileName);

  uint32_t size = 0;
  pal::Buffer<> bits;
  QEB_TRY_OR(trace, error, qebImageToBitmapBits(hImage, nullptr, &size), "qebImageToBitmapBits function failed.\n");
  if (bits.allocate(size) != QEB_RESULT_OK) return trace.outOfMemory();
  QEB_TRY_OR(trace, error, qebImageToBitmapBits(hImage, bits.data(), &size), "qebImageToBitmapBits function failed.\n");

  if (!writeAll(file.get(), bits) || !closeWritten(file)) {
    return trace.error(QEB_RESULT_SYS_FILE_WRITE_FAILED, "Failed to write to file %s\n", fileName);
  }
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t fclUpdateBmpHeaderOpen(FILE* file, uint32_t rows, uint32_t columns) {
  pal::Trace trace{kSystemFiles};
  if (file == nullptr) return trace.leave(QEB_RESULT_GEN_BAD_PARAM);
  const BmpDescription bitmap{rows, columns, {'A', 'P', 'R', ' '}, kPixelsPerMetreAt72Dpi, kPixelsPerMetreAt72Dpi};
  return trace.leave(writeResult(seekTo(file, 0) && writeHead(file, bitmap)));
}

FILE* fclUpdateBmpHeader(const char* fileName, uint32_t rows, uint32_t columns, uint32_t create, uint32_t keepOpen) {
  pal::Trace trace{kSystemFiles};
  pal::File file{create == 1 ? nullptr : pal::openPrivate(fileName, "rb+")};
  if (!file) file.reset(pal::openPrivate(fileName, "wb+"));
  const bool handOver = fclUpdateBmpHeaderOpen(file.get(), rows, columns) == QEB_RESULT_OK && keepOpen != 0 &&
                        palFileSeek(file.get(), 0, SEEK_END) == 0;
  return trace.leave(handOver ? file.release() : nullptr);
}

qebResult_t fclInitBmpFile(uint32_t rows, uint32_t columns, uint32_t invert, uint32_t* pPadLength, FILE* file) {
  pal::Trace trace{kSystemFiles};
  if (file == nullptr || pPadLength == nullptr) return trace.leave(QEB_RESULT_GEN_BAD_PARAM);
  *pPadLength = bmpPadding(columns);
  trace.notice("padLength: %d\n", *pPadLength);
  const BmpPalette palette = invert != 0 ? BmpPalette::kInverted : BmpPalette::kStraight;
  return trace.leave(writeResult(writeHead(file, {rows, columns}, palette)));
}

FILE* qebInitBmpFile(const char* fileName, uint32_t rows, uint32_t columns, uint32_t invert, uint32_t* pPadLength) {
  pal::Trace trace{kSystemFiles};
  pal::File file{pal::openPrivate(fileName, "wb")};
  if (!file) trace.warn("Failed to open the fingerprint output file '%s'\n", fileName);
  const bool headed = fclInitBmpFile(rows, columns, invert, pPadLength, file.get()) == QEB_RESULT_OK;
  return trace.leave(headed ? file.release() : nullptr);
}

qebResult_t fclSaveBmpFile(const uint8_t* pixels, const char* fileName, uint32_t rows, uint32_t columns, uint32_t order,
                           uint32_t mode, uint32_t rawColumns) {
  pal::Trace trace{kSystemFiles};
  if (pixels == nullptr) return trace.leave(QEB_RESULT_GEN_BAD_PARAM);
  RowLayout layout = plainRow(columns);
  if (mode == FCL_BMP_MODE_PACKED_4BIT) {
    if (rawColumns > columns) return trace.leave(QEB_RESULT_GEN_BAD_PARAM);
    const uint32_t packedPixels = columns - rawColumns;
    layout = {rawColumns, packedPixels / 2, layout.zeros + packedPixels % 2};  // the input has no odd last pixel
  }

  pal::File file{pal::openPrivate(fileName, "wb+")};
  if (!file) return trace.leave(QEB_RESULT_GEN_NULL_POINTER);
  QEB_TRY(trace, fclUpdateBmpHeaderOpen(file.get(), rows, columns));
  return trace.leave(writeResult(writeRows(file.get(), pixels, rows, layout, order == 0) && closeWritten(file)));
}

qebResult_t fclSaveBmpFileFromRawFile(const char* rawFileName, const char* fileName, uint32_t rows, uint32_t columns,
                                      uint32_t order, uint32_t mode, uint32_t rawColumns) {
  pal::Trace trace{kSystemFiles};
  pal::File raw{pal::openPrivate(rawFileName, "r+b")};
  if (!raw) return trace.leave(QEB_RESULT_SYS_FILE_OPEN_FAILED);
  const uint64_t size = uint64_t{rows} * columns;
  if (!std::cmp_equal(fclGetFileSize(raw.get()), size)) return trace.leave(QEB_RESULT_GEN_INVALID);

  pal::Buffer<> pixels;
  if (pixels.allocate(size) != QEB_RESULT_OK) return trace.outOfMemory();
  if (!readAll(raw.get(), pixels)) return trace.leave(QEB_RESULT_GEN_INVALID);
  raw.reset();
  return trace.leave(fclSaveBmpFile(pixels.data(), fileName, rows, columns, order, mode, rawColumns));
}

qebResult_t fclSaveBmpRow(const uint8_t* row, FILE* file, uint32_t columns, uint32_t mode, uint32_t rawColumns) {
  pal::Trace trace{kSystemFiles};
  const uint32_t plainBytes = mode == FCL_BMP_MODE_PACKED_4BIT ? rawColumns : columns;
  if (row == nullptr || file == nullptr || plainBytes > columns) return trace.leave(QEB_RESULT_GEN_BAD_PARAM);
  return trace.leave(writeResult(writeRow(file, row, {plainBytes, columns - plainBytes, bmpPadding(columns)})));
}

void fclFp2bmp(const uint8_t* data, uint32_t dataSize, uint32_t columns, FILE* file) {
  const pal::Trace trace{kSystemFiles};
  const Fingerprint print = measure(trace, data, dataSize, columns);
  if (print.columns == 0 || file == nullptr) return;

  uint32_t padding = 0;
  if (fclInitBmpFile(print.rows, print.columns, 0, &padding, file) != QEB_RESULT_OK) {
    trace.warn("Failed to initialize the bmp file.\n");
  } else if (!writeRows(file, data, print.rows, {print.columns, 0, padding})) {
    trace.warn("Failed to write the bmp rows.\n");
  }
}

void qebFp2bmp(const uint8_t* data, uint32_t dataSize, uint32_t columns, const char* fileName) {
  const pal::Trace trace{kSystemFiles};
  const Fingerprint print = measure(trace, data, dataSize, columns);
  if (print.columns == 0 || fileName == nullptr) return;

  uint32_t padding = 0;
  pal::File file{qebInitBmpFile(fileName, print.rows, print.columns, 0, &padding)};
  if (!file) {
    trace.warn("Failed to initialize the bmp file.\n");
  } else if (!writeRows(file.get(), data, print.rows, {print.columns, 0, padding}) || !closeWritten(file)) {
    trace.warn("Failed to write to file %s\n", fileName);
  }
}
