/*
 * Tests image objects and their conversions to and from the packed form, bitmaps and ANSI 381
 * records. Small images with counting pixels are created, and the helpers convert them by asking
 * for the size first and filling a buffer of that size afterwards. Known answers fix the bytes of
 * each format, and reading them back shows which fields survive. Damaged variants, made by
 * overwriting one word or cutting the end, must be refused. Images are often compared through
 * their packed bytes, so a change to packing affects other tests as well.
 */
#include <jox/qebImage.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <vector>

#include "qebObjects/qebObjects.h"
#include "tests/support/hostTest.h"

namespace {

using Bytes = std::vector<uint8_t>;
using qebObjects::Image;
using ImageObject = test::HostTest;
using PackedImage = test::HostTest;
using BitmapBits = test::HostTest;
using Ansi381 = test::HostTest;

// Offsets in the packed form: the pixels follow 76 bytes of header, and the eight bytes from 52 on
// tell whether a metrics block follows.
constexpr size_t kPackedPixels = 76;
constexpr size_t kPackedMetricsSlot = 52;

// An image whose pixels count up from 1.
Image makeImage(uint32_t rows, uint32_t columns, uint32_t quality = 0) {
  Bytes pixels(size_t{rows} * columns);
  std::iota(pixels.begin(), pixels.end(), 1);
  Image image;
  EXPECT_EQ(qebImageCreate(image.out(), pixels.data(), rows * columns, rows, columns, quality, 500, 363),
            QEB_RESULT_OK);
  return image;
}

// A 2 x 3 image with a distinct value in every header field.
Image makeDetailedImage() {
  Image image = makeImage(2, 3, 0x00010002);
  qebImage_t& header = *image.get();
  header.swipeSpeed = 0x0A0B;
  header.imagerInfo0 = 0x1110;
  header.imagerInfo1 = 0x2120;
  header.pixelDepth = 8;
  header.imagerInfo2 = 0x32;
  header.imagerInfo3 = 0x33;
  header.imagerInfo4 = 0x34;
  header.coverage = 99;
  header.imagerFlag = 1;
  return image;
}

Bytes pixelsOf(const Image& image) {
  const auto pixels = qebObjects::pixels(*image.get());
  return {pixels.begin(), pixels.end()};
}

// The blob points into the vector, which must outlive it and must not be resized meanwhile.
qebBlobData_s blobOf(Bytes& bytes) { return {static_cast<uint32_t>(bytes.size()), bytes.data()}; }

// The first call has no buffer and reports the length, the second fills it. A byte that the packer
// leaves out shows up as 0xEE. The packer is a parameter so that the header alone can be packed
// the same way.
Bytes pack(const Image& image, decltype(qebImagePack)* packer = qebImagePack) {
  qebBlobData_s blob{};
  EXPECT_EQ(packer(image.get(), &blob), QEB_RESULT_GEN_BUFFER_TOO_SMALL);
  Bytes packed(blob.length, 0xEE);
  blob = blobOf(packed);
  EXPECT_EQ(packer(image.get(), &blob), QEB_RESULT_OK);
  return packed;
}

// Takes the bytes by value, so they are gone on return and the image cannot go on using the blob's
// memory.
qebResult_t unpack(Bytes packed, Image& image) {
  const qebBlobData_s blob = blobOf(packed);
  return qebImageUnPack(&blob, image.out());
}

// memcpy because offsets such as 89 are not aligned for a 32-bit word.
Bytes withWord(Bytes bytes, size_t offset, uint32_t value) {
  std::memcpy(&bytes.at(offset), &value, sizeof value);
  return bytes;
}

// Marks the slot as used and appends the block: its size, 252, as a 32-bit word, then the bytes 0
// to 251. The length word at the front does not count it.
Bytes withMetrics(Bytes packed) {
  packed[kPackedMetricsSlot] = 1;
  packed.insert(packed.end(), {252, 0, 0, 0});
  for (uint8_t value = 0; value < 252; ++value) packed.push_back(value);
  return packed;
}

// Asking for the size without a buffer succeeds here, unlike in toAnsi().
Bytes toBitmap(const Image& image) {
  uint32_t size = 0;
  EXPECT_EQ(qebImageToBitmapBits(image.get(), nullptr, &size), QEB_RESULT_OK);
  Bytes bitmap(size, 0xEE);
  EXPECT_EQ(qebImageToBitmapBits(image.get(), bitmap.data(), &size), QEB_RESULT_OK);
  return bitmap;
}

Bytes toAnsi(const Image& image, uint32_t bigEndian) {
  uint32_t size = 0;
  EXPECT_EQ(qebImageToAnsi381Ex(image.get(), nullptr, &size, bigEndian), QEB_RESULT_GEN_BUFFER_TOO_SMALL);
  Bytes record(size, 0xEE);
  // One byte too few must be refused, and the refusal must also set the size back to what is
  // needed, since the next call relies on it.
  --size;
  EXPECT_EQ(qebImageToAnsi381Ex(image.get(), record.data(), &size, bigEndian), QEB_RESULT_GEN_BUFFER_TOO_SMALL);
  EXPECT_EQ(qebImageToAnsi381Ex(image.get(), record.data(), &size, bigEndian), QEB_RESULT_OK);
  return record;
}

TEST_F(ImageObject, CreateRefusesInconsistentArguments) {
  const uint8_t data[4] = {};
  // 0x10000 x 0x10000 is 0 in 32 bits and would seem to fit into four bytes. 0xFFFFFFC0 leaves 64
  // below the 32-bit limit, so adding the object's header wraps.
  const struct {
    const char* why;
    const uint8_t* data;
    uint32_t size, rows, columns, quality;
  } cases[] = {
      {"geometry without data", nullptr, 4, 1, 0, 0},
      {"data without geometry", data, 4, 4, 0, 0},
      {"no room", nullptr, 0, 0, 0, 0},
      {"geometry beyond the data", data, 4, 5, 1, 0},
      {"geometry that wraps", data, 4, 0x10000, 0x10000, 0},
      {"size that wraps", nullptr, 0xFFFFFFC0, 0, 0, 0},
      {"quality bit 13", data, 4, 2, 2, 0x2000},
      {"empty touch", data, 4, 2, 2, QEB_IMAGE_QUALITY_EMPTY_TOUCH},
  };
  for (const auto& bad : cases) {
    Image image;
    EXPECT_EQ(qebImageCreate(image.out(), bad.data, bad.size, bad.rows, bad.columns, bad.quality, 0, 0),
              QEB_RESULT_GEN_BAD_PARAM)
        << bad.why;
    EXPECT_FALSE(image) << bad.why;
  }
}

// Listeners are handed qebImageHeaderSize() + dataSize bytes straight from the object.
TEST_F(ImageObject, EveryMakerLeavesZeroedSpareBytesBehindThePixels) {
  const Image created = makeImage(2, 3);
  Image unpacked;
  ASSERT_EQ(unpack(pack(created), unpacked), QEB_RESULT_OK);
  const Bytes record = toAnsi(created, 1);
  Image converted;
  // 56 is the whole record: 50 bytes of headers and six pixels.
  ASSERT_EQ(qebImageAnsi381TohImage(record.data(), 56, converted.out()), QEB_RESULT_OK);

  for (const qebImage_t* image : {created.get(), unpacked.get(), converted.get()}) {
    const auto* object = reinterpret_cast<const uint8_t*>(image);
    // The six pixels start after the structure, and qebImageHeaderSize() counts eight bytes more
    // than the structure. Whoever copies that size plus dataSize reads eight bytes past the
    // pixels, which must belong to the object and be zero.
    EXPECT_EQ(Bytes(object + sizeof(qebImage_t) + 6, object + qebImageHeaderSize() + 6), Bytes(8, 0));
  }
}

TEST_F(ImageObject, CloneKeepsOnlyWhatDescribesThePicture) {
  const Image image = makeDetailedImage();
  Image clone;
  ASSERT_EQ(qebImageClone(image.get(), clone.out()), QEB_RESULT_OK);

  // Resolutions, quality, coverage and pixels survive. Swipe speed and the imager fields fall back
  // to what a new image has.
  const Image expected = makeImage(2, 3, 0x00010002);
  expected.get()->coverage = 99;
  EXPECT_EQ(pack(clone), pack(expected));
}

TEST_F(ImageObject, GettersReadTheirFieldAndCheckTheMagic) {
  const Image image = makeDetailedImage();
  // Lowered below the allocated six bytes, so that the getters for data size and allocated size
  // give different answers.
  image.get()->dataSize = 5;
  const std::pair<decltype(&qebImageGetRows), uint32_t> getters[] = {
      {qebImageGetRows, 2},          {qebImageGetColumns, 3},      {qebImageGetQuality, 0x00010002},
      {qebImageGetDataSize, 5},      {qebImageGetAllocSize, 6},    {qebImageGetSwipeSpeed, 0x0A0B},
      {qebImageGetXResolution, 500}, {qebImageGetYResolution, 363}};
  qebImage_t foreign{};
  for (const auto& [get, expected] : getters) {
    uint32_t value = 0;
    EXPECT_EQ(get(image.get(), &value), QEB_RESULT_OK);
    // Runs after the successful read, so the check below also shows that a refused getter leaves
    // the value alone.
    EXPECT_EQ(get(&foreign, &value), QEB_RESULT_GEN_BAD_PARAM);
    EXPECT_EQ(value, expected);
  }
  EXPECT_EQ(qebImageDestroy(&foreign), QEB_RESULT_GEN_BAD_PARAM);

  Bytes copy(6);
  // The limit is dataSize, now 5, although six pixels are present. In the copy the sixth byte
  // stays 0.
  EXPECT_EQ(qebImageGetData(image.get(), copy.data(), 6), QEB_RESULT_GEN_BAD_PARAM);
  EXPECT_EQ(qebImageGetData(image.get(), copy.data(), 5), QEB_RESULT_OK);
  EXPECT_EQ(copy, (Bytes{1, 2, 3, 4, 5, 0}));
}

TEST_F(ImageObject, PixelOperationsWorkInPlaceAndStayInsideTheData) {
  const std::pair<decltype(&qebImageFlipVertical), Bytes> operations[] = {
      {qebImageFlipVertical, {7, 8, 9, 4, 5, 6, 1, 2, 3}},
      {qebImageFlipHorizontal, {3, 2, 1, 6, 5, 4, 9, 8, 7}},
      {qebImageInvertGreyscale, {254, 253, 252, 251, 250, 249, 248, 247, 246}}};
  for (const auto& [apply, expected] : operations) {
    const Image image = makeImage(3, 3);
    EXPECT_EQ(apply(image.get()), QEB_RESULT_OK);
    // Four rows of three need 12 bytes and there are nine. The refusal must come before a pixel is
    // touched, so the result of the first call is still there.
    image.get()->rows = 4;
    EXPECT_EQ(apply(image.get()), QEB_RESULT_GEN_BAD_PARAM);
    EXPECT_EQ(pixelsOf(image), expected);
  }
}

TEST_F(ImageObject, UsabilityDependsOnTheMode) {
  const struct {
    uint32_t quality, strict, lenient;
  } cases[] = {{0x03490FC0, 1, 1}, {QEB_IMAGE_QUALITY_TOO_FAST, 0, 1}, {QEB_IMAGE_QUALITY_PROCESS_FAILED, 0, 0}};
  for (const auto& expected : cases) {
    const Image image = makeImage(1, 1, expected.quality);
    // Neither 0 nor 1, so a call that does not write the answer is noticed.
    uint32_t usable = 7;
    EXPECT_EQ(qebImageCheckUsability(image.get(), QEB_IMAGE_USABILITY_STRICT, &usable), QEB_RESULT_OK);
    EXPECT_EQ(usable, expected.strict) << expected.quality;
    EXPECT_EQ(qebImageCheckUsability(image.get(), 2, &usable), QEB_RESULT_OK);
    EXPECT_EQ(usable, expected.lenient) << expected.quality;
  }
}

TEST_F(PackedImage, HasTheSameBytesOnEveryTarget) {
  // clang-format off
  const Bytes expected = {
      85, 0, 0, 0,  'Q', 'I', 'M', 'G',  2, 0, 0, 0,  3, 0, 0, 0,  6, 0, 0, 0,  6, 0, 0, 0,
      2, 0, 1, 0,  0x0B, 0x0A, 0, 0,  0xF4, 1, 0, 0,  0x6B, 1, 0, 0,
      0x10, 0x11,  0x20, 0x21,  8, 0x32, 0x33, 0x34, 99,  0, 0, 0,
      0, 0, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0,  1, 0, 0, 0,
      1, 2, 3, 4, 5, 6,  0, 0, 0, 0, 0, 0, 0};
  // clang-format on
  EXPECT_EQ(pack(makeDetailedImage()), expected);

  // An unpacked image holds two addresses, and neither may show in its packed form.
  for (const Bytes& packed : {expected, withMetrics(expected)}) {
    Image image;
    ASSERT_EQ(unpack(packed, image), QEB_RESULT_OK);
    // The pixel pointer must lead into the unpacked object itself.
    EXPECT_EQ(image.get()->pPixels, qebObjects::pixels(*image.get()).data());
    EXPECT_EQ(pack(image), packed);
  }
}

TEST_F(PackedImage, AnyBitOfTheMetricsSlotAnnouncesTheBlock) {
  const Bytes packed = withMetrics(pack(makeImage(2, 3)));
  Image image;
  // Clears the lower half of the slot and sets bits in the upper half. A reader that looked at 32
  // bits would miss the metrics block.
  ASSERT_EQ(unpack(withWord(withWord(packed, kPackedMetricsSlot, 0), kPackedMetricsSlot + 4, 0x7F00), image),
            QEB_RESULT_OK);
  void* metrics = nullptr;
  ASSERT_EQ(qebImageGetIrMetrics(image.get(), &metrics), QEB_RESULT_OK);
  ASSERT_NE(metrics, nullptr);
  EXPECT_EQ(static_cast<const uint8_t*>(metrics)[251], 251);
}

TEST_F(PackedImage, HeaderAndPixelsCanTravelApart) {
  const Bytes whole = withMetrics(pack(makeDetailedImage()));
  Image image;
  ASSERT_EQ(unpack(whole, image), QEB_RESULT_OK);
  Bytes header = pack(image, qebImageHeaderPack);
  EXPECT_EQ(header.size(), qebImageHeaderMaxSize());
  // The length word without pixels: 85 for the whole image less the six pixel bytes.
  EXPECT_EQ(header[0], 79);

  qebBlobData_s blob = blobOf(header);
  Image rebuilt;
  // The header announces six pixels, so five are refused, as is a header that lacks its last byte.
  EXPECT_EQ(qebImageHeaderUnPack(&blob, &whole[kPackedPixels], 5, rebuilt.out()), QEB_RESULT_GEN_BAD_PARAM);
  ASSERT_EQ(qebImageHeaderUnPack(&blob, &whole[kPackedPixels], 6, rebuilt.out()), QEB_RESULT_OK);
  EXPECT_EQ(pack(rebuilt), whole);
  --blob.length;
  EXPECT_EQ(qebImageHeaderUnPack(&blob, &whole[kPackedPixels], 6, rebuilt.out()), QEB_RESULT_GEN_BAD_PARAM);
}

TEST_F(PackedImage, DamagedInputIsRefused) {
  const Bytes good = withMetrics(pack(makeImage(2, 3)));
  std::vector<Bytes> damaged = {
      withWord(good, 0, 86),                              // length word
      withWord(good, 4, 0),                               // magic
      withWord(good, 8, 3),                               // more rows than pixels
      withWord(withWord(good, 8, 0x10000), 12, 0x10000),  // rows * columns wraps
      withWord(withWord(good, 0, 78), 16, 0xFFFFFFFF),    // dataSize + 79 wraps
      withWord(good, 89, 251),                            // metrics size
  };
  // Adds each shorter beginning of the packed image. At 89 bytes header and pixels are complete,
  // but the slot promises metrics, so that one must be refused too.
  for (auto end = good.begin() + 1; end != good.end(); ++end) damaged.emplace_back(good.begin(), end);

  for (size_t i = 0; i < damaged.size(); ++i) {
    Image image;
    EXPECT_EQ(unpack(damaged[i], image), QEB_RESULT_GEN_BAD_PARAM) << i;
  }
}

TEST_F(BitmapBits, KnownAnswerAndRoundTrip) {
  // The file has 54 bytes of headers, 1024 of palette and two rows of three pixels padded to four:
  // 1086, or 0x43E, with the pixels at 1078, or 0x436. Resolutions are stored per metre as 39
  // times the value per inch, 500 becoming 19500, or 0x4C2C.
  Bytes bitmap = toBitmap(makeDetailedImage());
  // clang-format off
  Bytes expected = {
      'B', 'M',  0x3E, 4, 0, 0,  0x34, 0x10, 0x32, 0x20,  0x36, 4, 0, 0,
      40, 0, 0, 0,  3, 0, 0, 0,  2, 0, 0, 0,  1, 0,  8, 0,  0, 0, 0, 0,  8, 0, 0, 0,
      0x2C, 0x4C, 0, 0,  0x4D, 0x37, 0, 0,  0, 0, 0, 0,  0x33, 0, 0, 0};
  // clang-format on
  for (int level = 0; level < 256; ++level) {
    // A grey palette: three equal colour bytes and a zero for each level.
    expected.insert(expected.end(), 3, static_cast<uint8_t>(level));
    expected.push_back(0);
  }
  expected.insert(expected.end(), {1, 2, 3, 0, 4, 5, 6, 0});
  EXPECT_EQ(bitmap, expected);

  // Other programs leave the image size field 0.
  for (Bytes input : {bitmap, withWord(bitmap, 34, 0)}) {
    const qebBlobData_s blob = blobOf(input);
    Image image;
    ASSERT_EQ(qebBitmapBitsToImage(&blob, image.out()), QEB_RESULT_OK);
    // Quality, swipe speed and imager fields do not come back from a bitmap, so the result equals
    // a plain image.
    EXPECT_EQ(pack(image), pack(makeImage(2, 3)));
  }
}

TEST_F(BitmapBits, DamagedInputIsRefused) {
  const Bytes good = toBitmap(makeImage(2, 3));
  std::vector<Bytes> damaged = {
      {good.begin(), good.begin() + 20},
      {good.begin(), good.end() - 2},
      withWord(good, 0, 0),            // signature
      withWord(good, 18, 0),           // no width
      withWord(good, 18, 0x80000000),  // width * height wraps
      withWord(good, 22, 0),           // no height
      withWord(good, 22, 0xFFFFFFFE),  // negative height
      withWord(good, 28, 24),          // colour
      withWord(good, 34, 5),           // image size below width * height
      withWord(good, 34, 0xFFFFFFF0),
  };
  for (size_t i = 0; i < damaged.size(); ++i) {
    const qebBlobData_s blob = blobOf(damaged[i]);
    Image image;
    EXPECT_EQ(qebBitmapBitsToImage(&blob, image.out()), QEB_RESULT_GEN_BAD_PARAM) << i;
  }
}

TEST_F(Ansi381, KnownAnswersInBothByteOrders) {
  // The record holds the bottom row first. Length 56 covers everything, and 20 is the 14-byte
  // image header with its six pixels. Little-endian output turns each field round by itself, so
  // the tag reads 0, R, I, F, and the six-byte length becomes a 16-bit zero before a 32-bit 56.
  const Image image = makeDetailedImage();
  // clang-format off
  EXPECT_EQ(toAnsi(image, 1), (Bytes{
      'F', 'I', 'R', 0,  '0', '1', '0', 0,  0, 0, 0, 0, 0, 56,  0, 0x28,  4, 1,  0, 0,  0, 30,  1, 1,
      1, 0xF4,  1, 0x6B,  1, 0xF4,  1, 0x6B,  8, 0,  0, 0,
      0, 0, 0, 20,  0, 1, 1, 254, 0,  0, 3,  0, 2,  0,
      4, 5, 6, 1, 2, 3}));
  EXPECT_EQ(toAnsi(image, 0), (Bytes{
      0, 'R', 'I', 'F',  0, '0', '1', '0',  0, 0, 56, 0, 0, 0,  0x28, 0,  1, 4,  0, 0,  30, 0,  1, 1,
      0xF4, 1,  0x6B, 1,  0xF4, 1,  0x6B, 1,  8, 0,  0, 0,
      20, 0, 0, 0,  0, 1, 1, 254, 0,  3, 0,  2, 0,  0,
      4, 5, 6, 1, 2, 3}));
  // clang-format on
}

TEST_F(Ansi381, ReadingKeepsRecordOrderAndChecksTheSize) {
  Bytes record = toAnsi(makeImage(2, 3), 1);
  Image image;
  // A single byte, one byte less than the 50 of the headers, and one pixel less than the record
  // needs.
  for (const uint32_t size : {1U, 49U, 55U}) {
    const Bytes cut(record.data(), record.data() + size);
    EXPECT_EQ(qebImageAnsi381TohImage(cut.data(), size, image.out()), QEB_RESULT_GEN_BAD_PARAM);
  }
  ASSERT_EQ(qebImageAnsi381TohImage(record.data(), 56, image.out()), QEB_RESULT_OK);
  EXPECT_EQ(image.get()->columns, 3U);
  // Writing turns the rows over and reading does not turn them back, so a round trip leaves the
  // image upside down.
  EXPECT_EQ(pixelsOf(image), (Bytes{4, 5, 6, 1, 2, 3}));

  // Bytes 47 and 48 hold the row count in big-endian order, so this makes it 0. That answers
  // QEB_RESULT_GEN_INVALID, while a cut record is a bad parameter.
  record[48] = 0;
  EXPECT_EQ(qebImageAnsi381TohImage(record.data(), 56, image.out()), QEB_RESULT_GEN_INVALID);
}

}  // namespace
