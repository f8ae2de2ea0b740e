#include "qebIr/ifsGubrin/ifsGubrinFrame.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "dliUtil/dliStats.h"
#include "pal/os/palBytes.h"
#include "qebIr/enhance/plane.h"
#include "qebIr/enhance/torvFft.h"
#include "qebIr/enhance/torvMeasures.h"
#include "qebIr/enhance/torvMorphology.h"
#include "qebIr/enhance/torvNumeric.h"
#include "qebIr/ifsGubrin/ifsGubrinCtx.h"

namespace {

constexpr uint32_t kPixelBits = 16;
constexpr uint32_t kBareBlockSide = 8;

uint64_t lineBits(const scsFrameDimension_t& dimension) {
  return uint64_t{dimension.bitsPerPixel} * dimension.pixelsPerLine;
}

uint64_t lineStride(const scsFrameDimension_t& dimension) {
  return dimension.lineHeaderLength + pal::wordBytesForBits(lineBits(dimension));
}

// Splits a side into blocks of kBareBlockSide pixels, the last of which takes what is left over.
struct Blocks {
  explicit Blocks(uint32_t side) : length{side}, count{std::max(side / kBareBlockSide, 1U)} {}

  uint32_t first(uint32_t block) const { return block * kBareBlockSide; }
  uint32_t size(uint32_t block) const { return block + 1 == count ? length - first(block) : kBareBlockSide; }

  uint32_t length;
  uint32_t count;
};

// Whether the rows of a block correlate with the rows below by more than 40 %. Ridges, even faint ones, span several
// rows in any direction; noise and the sensor's pixel pattern do not. Pairs within one column are immune to the offset
// between even and odd columns.
bool isSmooth(const int16_t* block, uint32_t rows, uint32_t columns, uint32_t stride) {
  constexpr int64_t kLikeness = 40;  // percent
  if (rows < 2 || columns == 0) return false;
  int64_t sum = 0;
  for (size_t row = 0; row < rows; ++row) {
    for (size_t column = 0; column < columns; ++column) sum += block[row * stride + column];
  }
  const int64_t mean = sum / (int64_t{rows} * columns);
  int64_t together = 0;
  int64_t apart = 0;
  for (size_t row = 0; row + 1 < rows; ++row) {
    for (size_t column = 0; column < columns; ++column) {
      const int64_t upper = block[row * stride + column] - mean;
      const int64_t lower = block[(row + 1) * stride + column] - mean;
      together += upper * lower;
      apart += (upper * upper + lower * lower) / 2;
    }
  }
  return together * 100 > kLikeness * apart;
}

// Calls `visit` with the first pixel, the size and the variance of every block.
template <class Visit>
void forEachBlock(const int16_t* frame, uint32_t rows, uint32_t columns, Visit visit) {
  const Blocks down{rows};
  const Blocks across{columns};
  for (uint32_t row = 0; row < down.count; ++row) {
    for (uint32_t column = 0; column < across.count; ++column) {
      const size_t at = size_t{down.first(row)} * columns + across.first(column);
      const uint32_t height = down.size(row);
      const uint32_t width = across.size(column);
      visit(at, height, width, getBlockVariance16(frame + at, height, width, columns));
    }
  }
}

}  // namespace

void ifsGubrin::flattenBareBlocks(int16_t* frame, uint32_t rows, uint32_t columns) {
  const auto bare = [&](size_t at, uint32_t height, uint32_t width, uint32_t variance) {
    return variance <= kCoveredVariance && !isSmooth(frame + at, height, width, columns);
  };
  int64_t sum = 0;
  int64_t count = 0;
  forEachBlock(frame, rows, columns, [&](size_t at, uint32_t height, uint32_t width, uint32_t variance) {
    if (!bare(at, height, width, variance)) return;
    for (size_t row = 0; row < height; ++row) {
      for (size_t column = 0; column < width; ++column) sum += frame[at + row * columns + column];
    }
    count += int64_t{height} * width;
  });
  if (count == 0) return;
  const auto level = static_cast<int16_t>(sum / count);
  forEachBlock(frame, rows, columns, [&](size_t at, uint32_t height, uint32_t width, uint32_t variance) {
    if (!bare(at, height, width, variance)) return;
    for (size_t row = 0; row < height; ++row) std::fill_n(frame + at + row * columns, width, level);
  });
}

bool ifsGubrin::hasUsableWindow(const scsFrameDimension_t& dimension) {
  const uint32_t rows = dimension.activeLineCount;
  const uint32_t columns = dimension.activePixelCount;
  return rows >= kCoverageBlockRows && rows <= TORV_IMG_MAX_SIZE && dimension.firstLine + rows <= dimension.lineCount &&
         columns >= kCoverageBlockColumns && columns <= TORV_IMG_MAX_SIZE &&
         (dimension.firstPixel + columns) * kPixelBits <= lineBits(dimension);
}

uint64_t ifsGubrin::rawFrameSize(const scsFrameDimension_t& dimension) {
  return dimension.frameHeaderLength + lineStride(dimension) * dimension.lineCount;
}

void extractFrame(const uint8_t* frame, const scsFrameDimension_t* pDimension, int16_t* destination, uint32_t columns,
                  uint32_t rows) {
  static_assert(std::endian::native == std::endian::little, "pixels are copied in the sensor's byte order");
  const auto stride = static_cast<size_t>(lineStride(*pDimension));
  const uint8_t* window = frame + pDimension->frameHeaderLength + pDimension->firstLine * stride +
                          pDimension->lineHeaderLength + pDimension->firstPixel * sizeof(int16_t);
  for (size_t row = 0; row < rows; ++row) {
    std::memcpy(destination + row * columns, window + row * stride, columns * sizeof(int16_t));
  }
}

int32_t compareFrame(const int16_t* previous, const int16_t* current, uint32_t columns, uint32_t rows,
                     int32_t threshold) {
  const enhance::BlockSurvey deltas = enhance::surveyBlockDeltas(previous, current, static_cast<int32_t>(columns),
                                                                 static_cast<int32_t>(rows), threshold);
  const int32_t matched = deltas.blocks - deltas.above;
  const int32_t percent = enhance::percentOf(matched, deltas.blocks);
  pal::Log{ifsGubrin::kSystemImager}.status("avgDelta = %d,  matchedBlock = %d (%d%%)\n", deltas.average(), matched,
                                            percent);
  return percent;
}

uint32_t getFingerCoverage(const int16_t* frame, uint32_t rows, uint32_t columns, uint32_t columnGap, uint32_t rowGap,
                           uint32_t blockColumns, uint32_t blockRows, uint32_t columnMargin, uint32_t rowMargin,
                           uint32_t varianceThreshold) {
  const auto in = [](uint32_t value) { return static_cast<int32_t>(value); };
  const enhance::BlockSurvey variances =
      enhance::surveyBlockVariance(frame, in(rows), in(columns), in(columnGap), in(rowGap), in(blockColumns),
                                   in(blockRows), in(columnMargin), in(rowMargin), in(varianceThreshold));
  const int32_t percent = enhance::percentOf(variances.above, variances.blocks);
  pal::Log{ifsGubrin::kSystemImager}.status("coverage = %d (%d / %d), avg variance = %d\n", percent, variances.above,
                                            variances.blocks, variances.average());
  return static_cast<uint32_t>(percent);
}

int32_t getFrameQuality(const int16_t* frame, uint32_t rows, uint32_t columns) {
  constexpr int32_t kBusyLevel = 50;
  constexpr int32_t kEveryColumnIsBusy = -1;
  constexpr int32_t kSaturationLevel = 2300;
  constexpr int32_t kDarkEndLevel = -1500;
  constexpr int32_t kSteepDrop = 1300;
  return static_cast<int32_t>(torv_img_qualityCore(frame, static_cast<int32_t>(rows), static_cast<int32_t>(columns),
                                                   kBusyLevel, kEveryColumnIsBusy, kSaturationLevel, kDarkEndLevel,
                                                   kSteepDrop));
}

uint8_t* bwerode(uint8_t* image, uint8_t* scratch, uint32_t width, uint32_t height, int32_t n) {
  torv_img_erode4(image, static_cast<int32_t>(height), static_cast<int32_t>(width), n, scratch);
  return image;
}

int32_t sqrti(int32_t x) { return torv_img_isqrt(x); }

int32_t k_abs(int32_t x) { return torv_img_abs32(x); }
