/*
 * Turns 16-bit samples or ready 8-bit pixels into grey BMP files with text drawn into the picture.
 * Samples are first reduced to grey levels and then take the same path as ready pixels: a larger
 * picture is allocated, captions are drawn into its lowest rows, the data is copied in above them,
 * and the result is streamed to disk. Rows run from bottom to top in memory throughout, which is
 * the order BMP stores them in, so nothing is flipped on the way.
 */
#include "joxSensorTest/scriptEngine/testImages.h"

#include <algorithm>

#include "joxSensorTest/scriptEngine/scriptContext.h"
#include "qebObjects/bmpFormat.h"

namespace {

constexpr uint8_t kBlack = 0;
constexpr int32_t kMidGrey = 128;
constexpr uint8_t kWhite = 255;

// A band holds one separator row, the eight glyph rows and one spare row on top.
constexpr uint32_t kBandRows = 10;
constexpr uint32_t kGlyphRows = 8;
constexpr uint32_t kGlyphColumns = 5;
constexpr uint32_t kGlyphPitch = kGlyphColumns + 1;
constexpr uint32_t kLeftMargin = 3;
constexpr uint16_t kCaptionedWidth = 100;

// Columns from the left, bit 0 at the top.
using Glyph = std::array<uint8_t, kGlyphColumns>;

// Only what the captions are made of is drawn; every other printable character shows as a box.
constexpr auto joxSnsrTestBmpFontData = [] {
  constexpr std::pair<uint8_t, Glyph> kDrawn[] = {
      {'(', {0x00, 0x1C, 0x22, 0x41, 0x00}}, {')', {0x00, 0x41, 0x22, 0x1C, 0x00}},
      {'-', {0x08, 0x08, 0x08, 0x08, 0x08}}, {':', {0x00, 0x36, 0x36, 0x00, 0x00}},
      {'0', {0x3E, 0x51, 0x49, 0x45, 0x3E}}, {'1', {0x00, 0x42, 0x7F, 0x40, 0x00}},
      {'2', {0x62, 0x51, 0x49, 0x49, 0x46}}, {'3', {0x22, 0x41, 0x49, 0x49, 0x36}},
      {'4', {0x0F, 0x08, 0x08, 0x7F, 0x08}}, {'5', {0x4F, 0x49, 0x49, 0x49, 0x31}},
      {'6', {0x3E, 0x49, 0x49, 0x49, 0x32}}, {'7', {0x01, 0x01, 0x79, 0x05, 0x03}},
      {'8', {0x36, 0x49, 0x49, 0x49, 0x36}}, {'9', {0x26, 0x49, 0x49, 0x49, 0x3E}},
      {'A', {0x7E, 0x09, 0x09, 0x09, 0x7E}}, {'B', {0x7F, 0x49, 0x49, 0x49, 0x36}},
      {'G', {0x3E, 0x41, 0x49, 0x49, 0x3A}}, {'M', {0x7F, 0x02, 0x04, 0x02, 0x7F}},
      {'W', {0x7F, 0x20, 0x10, 0x20, 0x7F}}, {'h', {0x7F, 0x04, 0x04, 0x04, 0x78}},
      {'l', {0x00, 0x01, 0x3F, 0x40, 0x00}}, {'n', {0x7C, 0x04, 0x04, 0x04, 0x78}},
      {'r', {0x00, 0x7C, 0x08, 0x04, 0x04}}, {'v', {0x0C, 0x30, 0x40, 0x30, 0x0C}},
      {'x', {0x44, 0x28, 0x10, 0x28, 0x44}},
  };
  std::array<Glyph, 256> font{};
  // Space, control codes and bytes above '~' keep the all-zero glyph and show as blanks. The drawn
  // glyphs must be stored after this loop, or the box would replace them.
  for (uint8_t code = '!'; code <= '~'; ++code) font[code] = {0x7F, 0x41, 0x41, 0x41, 0x7F};
  for (const auto& [code, glyph] : kDrawn) font[code] = glyph;
  return font;
}();

// `bottomLeft` is in a picture that is stored from the bottom up.
void drawGlyph(const Glyph& glyph, uint8_t* bottomLeft, uint32_t stride) {
  for (uint32_t row = 0; row < kGlyphRows; ++row) {
    for (uint32_t column = 0; column < kGlyphColumns; ++column) {
      // The shift tests bit 7 in row 0 and bit 0 in row 7, so 0x42 in the '1' lights rows 1 and 6.
      // Only white is written, so the area must already be black.
      if ((glyph[column] << row & 0x80) != 0) bottomLeft[row * stride + column] = kWhite;
    }
  }
}

// A power of ten, so that an engineer can read values off the grey levels.
int32_t valuesPerGreyLevel(int32_t range) { return range > 2560 ? 100 : range > 256 ? 10 : 1; }

qebResult_t noPicture(pal::Log& log) { return log.warn(QEB_RESULT_SYS_OUT_OF_MEMORY, "pBmpData allocation error \n"); }

}  // namespace

qebResult_t joxSnsrTestCreateBmpFromInt16Data(uint16_t columns, uint16_t rows, const int16_t* values,
                                              const char* fileName) {
  pal::Trace trace{scriptEngine::kSystem};
  if (values == nullptr || fileName == nullptr) return trace.leave(QEB_RESULT_GEN_NULL_POINTER);
  if (columns == 0 || rows == 0) return trace.leave(QEB_RESULT_GEN_BAD_PARAM);
  pal::Buffer<> pixels;
  if (pixels.allocate(uint32_t{columns} * rows) != QEB_RESULT_OK) return noPicture(trace);

  // The caller must supply columns * rows values. The zero check above also matters here, because
  // minmax needs at least one element.
  const std::span data{values, pixels.size()};
  const auto [lowest, highest] = std::ranges::minmax(data);
  // This is the midpoint of the two extremes, not the mean of all samples. The sum is formed in
  // int, so two int16_t extremes cannot overflow it.
  const int32_t middle = (lowest + highest) / 2;
  const int32_t scale = valuesPerGreyLevel(highest - lowest);
  // With values from -100 to 500 the middle is 200 and the scale 10, so -100 becomes 98 and 500
  // becomes 158. Once the range passes 25600, even the largest step of 100 cannot span it, and the
  // outermost values are clamped to black or white.
  std::ranges::transform(data, pixels.begin(), [&](int32_t value) {
    return static_cast<uint8_t>(std::clamp<int32_t>((value - middle) / scale + kMidGrey, kBlack, kWhite));
  });

  char black[30], grey[30], white[30];
  // Inverts the mapping for grey level 0: in the example above black stands for 200 - 1280 = -1080
  // and white for -1080 + 2550 = 1470.
  const int32_t blackLevel = middle - kMidGrey * scale;
  palSprintf(black, sizeof black, "Bl:%d (Mn:%d)", blackLevel, lowest);
  palSprintf(grey, sizeof grey, "Gr:%d (Av:%d)", middle, middle);
  palSprintf(white, sizeof white, "Wh:%d (Mx:%d)", blackLevel + kWhite * scale, highest);
  // Band 0 is the lowest, so the black caption ends up at the bottom and the white one on top.
  const char* const captions[] = {black, grey, white};
  return trace.leave(
      joxSnsrTestCreateDataBmp(columns, rows, pixels.data(), fileName, std::size(captions), captions, kCaptionedWidth));
}

qebResult_t joxSnsrTestCreateDataBmp(uint32_t columns, uint32_t rows, const uint8_t* pixels, const char* fileName,
                                     uint16_t captionCount, const char* const* captions, uint16_t minimumWidth) {
  pal::Trace trace{scriptEngine::kSystem};
  if (pixels == nullptr || fileName == nullptr || (captions == nullptr && captionCount != 0)) {
    return trace.leave(QEB_RESULT_GEN_NULL_POINTER);
  }
  const uint32_t captionRows = kBandRows * captionCount;
  // The sum is taken in 64 bits so that a huge row count cannot wrap past the limit. The checks
  // also keep the 16-bit casts and the 32-bit offsets below from losing anything.
  if (columns > UINT16_MAX || uint64_t{captionRows} + rows > UINT16_MAX) return trace.leave(QEB_RESULT_GEN_BAD_PARAM);
  const auto width = static_cast<uint16_t>(std::max<uint32_t>(columns, minimumWidth));
  const auto height = static_cast<uint16_t>(captionRows + rows);

  pal::Buffer<> picture;
  if (picture.allocate(uint32_t{width} * height) != QEB_RESULT_OK) return noPicture(trace);
  for (uint32_t band = 0; band < captionCount; ++band) {
    // The height includes all bands, so the row check in the callee holds. A null caption is
    // refused there and its band stays undrawn, but the picture is still written.
    joxSnsrTestAddTextToImageData(captions[band], band * kBandRows, 0, picture.data(), height, width);
  }
  for (uint32_t row = 0; row < rows; ++row) {
    // Source rows are packed at columns bytes while the picture advances by width, so for narrow
    // data the right-hand part of each row is not touched here.
    std::copy_n(pixels + row * columns, columns, picture.data() + (captionRows + row) * width);
  }
  return trace.leave(joxSnsrTestWriteUint8DataToBmp(height, width, picture.data(), 0, fileName));
}

qebResult_t joxSnsrTestAddTextToImageData(const char* text, uint32_t startRow, uint32_t drawLine, uint8_t* picture,
                                          uint16_t pictureRows, uint16_t pictureColumns) {
  if (text == nullptr || picture == nullptr) return QEB_RESULT_GEN_NULL_POINTER;
  if (uint64_t{startRow} + kBandRows > pictureRows) return QEB_RESULT_GEN_BAD_PARAM;

  uint8_t* separator = picture + startRow * pictureColumns;
  uint8_t* band = separator + pictureColumns;
  // Without drawLine the separator row keeps its former content; only the nine rows above it are
  // cleared, across the full width, which also removes any earlier text.
  if (drawLine != 0) std::fill(separator, band, kWhite);
  std::fill_n(band, (kBandRows - 1) * pictureColumns, kBlack);

  uint32_t left = kLeftMargin;
  // Bytes are taken as unsigned, so each one is a valid index into the 256 glyphs.
  for (const uint8_t code : pal::bytesOf(text)) {
    // Stops before a character whose cell, gap included, would cross the right edge and run into
    // the next row. A width of 100 holds 16 characters.
    if (left + kGlyphPitch > pictureColumns) break;
    drawGlyph(joxSnsrTestBmpFontData[code], band + left, pictureColumns);
    left += kGlyphPitch;
  }
  return QEB_RESULT_OK;
}

qebResult_t joxSnsrTestWriteUint8DataToBmp(uint32_t rows, uint32_t columns, const uint8_t* pixels,
                                           uint32_t invertPalette, const char* fileName) {
  using qebObjects::BmpPalette;
  pal::Trace trace{scriptEngine::kSystem};
  if (pixels == nullptr || fileName == nullptr) return trace.leave(QEB_RESULT_GEN_NULL_POINTER);
  // Written beside the file and put in its place whole: nothing at the name is followed or written through.
  pal::AtomicFile file{fileName};
  if (file.stream() == nullptr) return trace.leave(QEB_RESULT_SYS_FILE_OPEN_FAILED);
  const auto put = [&](const uint8_t* bytes, uint32_t count) {
    return palFileWrite(bytes, 1, count, file.stream()) == count;
  };

  uint8_t head[qebObjects::kBmpHeadSize];
  pal::ByteWriter out{head};
  qebObjects::writeBmpHead(out, {rows, columns}, invertPalette != 0 ? BmpPalette::kInverted : BmpPalette::kStraight);
  bool whole = put(head, sizeof head);

  constexpr uint8_t kPadding[3] = {};
  // A size_t row keeps the offset from being computed in 32 bits where size_t is wider. The first
  // short write ends the loop.
  for (size_t row = 0; whole && row < rows; ++row) {
    // BMP rows are filled up to a multiple of four bytes: 101 columns need three zeros, 100 need
    // none, and writing zero bytes counts as success.
    whole = put(pixels + row * columns, columns) && put(kPadding, qebObjects::bmpPadding(columns));
  }
  // The commit is reached only when the head and all rows were written in full.
  return trace.leave(whole ? file.commit() : QEB_RESULT_SYS_FILE_WRITE_FAILED);
}
