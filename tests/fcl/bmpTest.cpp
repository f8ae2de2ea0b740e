/*
 * Writes grey BMP files through the library's several writers and compares the stored bytes, then
 * loads them back and checks pixels, resolution and imager values. Files go to a fixed path that
 * successive writes replace, so each check must follow its own write. Damaged heads, a full disk,
 * missing folders and read-only handles cover the failures. The last tests check nibble unpacking
 * and path extensions.
 */
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "fcl/fclBmp.h"
#include "fcl/fclFile.h"
#include "files.h"
#include "pal/os/palFile.h"
#include "pal/os/palMemory.h"
#include "qebObjects/qebObjects.h"

namespace fclTest {
namespace {

constexpr const char* kPath = "/data/quillmar/image.bmp";
// This Linux device can be opened, but writes to it fail for lack of space, so the error comes
// from the write and not from the open.
constexpr const char* kFullDisk = "/dev/full";
// The pixels start behind the 14-byte file header, the 40-byte info header and 256 palette entries
// of 4 bytes.
constexpr size_t kHead = 1078;
constexpr uint8_t kPixels[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
constexpr auto kOwnerOnly = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;

using Bmp = test::HostTest;

// Loads the file at kPath and holds all the results. The loader hands over a buffer that the
// caller must free, so the pixels are copied and the buffer is released at once.
struct Loaded {
  explicit Loaded(uint32_t topDown = 1) {
    uint8_t* data = nullptr;
    result = fclLoadBmpImage(&data, kPath, &rows, &columns, &info0, &info1, &xResolution, &yResolution, &info2, &info3,
                             &info4, topDown);
    // After a failed load the pixels stay empty, and the damaged-file test relies on that.
    if (data == nullptr) return;
    // Widening before the multiplication keeps a large row and column count from wrapping in 32
    // bits.
    pixels.assign(data, data + size_t{rows} * columns);
    pal::deallocate(data);
  }

  qebResult_t result;
  Bytes pixels;
  uint32_t rows = 0, columns = 0, info0 = 0, info1 = 0, xResolution = 0, yResolution = 0;
  int32_t info2 = 0;
  uint8_t info3 = 0, info4 = 0;
};

Bytes patched(Bytes file, size_t offset, const Bytes& patch) {
  // The start is bounds-checked by at(), the length is not, so the patch must end inside the file.
  std::ranges::copy(patch, &file.at(offset));
  return file;
}

TEST_F(Bmp, AnImageComesBackWithItsImagerStatistics) {
  qebObjects::Image image;
  ASSERT_EQ(qebImageCreate(image.out(), kPixels, 10, 2, 5, 0, 500, 500), QEB_RESULT_OK);
  // This value is stored in one byte and comes back as 0x10, while 0xFE in the next-but-one field
  // comes back signed, as -2.
  image.get()->imagerInfo0 = 0x110;
  image.get()->imagerInfo1 = 0x11;
  image.get()->imagerInfo2 = 0xFE;
  image.get()->imagerInfo3 = 0x13;
  image.get()->imagerInfo4 = 0x14;
  ASSERT_EQ(fclWriteImageToBmpW(wide(kPath).data(), image.get()), QEB_RESULT_OK);
  // Rows are filled with zeros to a multiple of 4, so 5 pixels take 8 bytes.
  EXPECT_EQ(slice(load(kPath), kHead), (Bytes{1, 2, 3, 4, 5, 0, 0, 0, 6, 7, 8, 9, 10, 0, 0, 0}));

  const Loaded loaded;
  EXPECT_EQ(loaded.result, QEB_RESULT_OK);
  EXPECT_EQ(loaded.pixels, Bytes(kPixels, kPixels + 10));
  EXPECT_EQ(std::tuple(loaded.columns, loaded.xResolution, loaded.yResolution), std::tuple(5U, 363U, 363U));
  EXPECT_EQ(std::tuple(loaded.info0, loaded.info1, loaded.info2, loaded.info3, loaded.info4),
            std::tuple(0x10U, 0x11U, -2, 0x13, 0x14));
  // The loader swaps the rows when topDown is 0; the file itself is the same.
  EXPECT_EQ(Loaded(0).pixels, (Bytes{6, 7, 8, 9, 10, 1, 2, 3, 4, 5}));

  EXPECT_EQ(fclWriteImageToBmpA("/data/missing/image.bmp", image.get()), QEB_RESULT_SYS_FILE_OPEN_FAILED);
  EXPECT_EQ(fclWriteImageToBmpA(kFullDisk, image.get()), QEB_RESULT_SYS_FILE_WRITE_FAILED);
  EXPECT_EQ(fclWriteImageToBmpA(kPath, nullptr), QEB_RESULT_GEN_BAD_PARAM);
}

TEST_F(Bmp, RawRowsAreOrderedUnpackedAndPadded) {
  // With two plain bytes in front, a row is 3 bytes long and 0xA5 holds two pixels, unpacked to
  // 0xA0 and 0x50.
  const uint8_t packed[] = {1, 2, 0xA5, 3, 4, 0x1F};
  const struct {
    const uint8_t* input;
    uint32_t columns, order, mode;
    Bytes rows;
  } cases[] = {
      {kPixels, 3, 1, 0, {1, 2, 3, 0, 4, 5, 6, 0}},
      {kPixels, 3, 0, 0, {4, 5, 6, 0, 1, 2, 3, 0}},
      {packed, 4, 0, 1, {3, 4, 0x10, 0xF0, 1, 2, 0xA0, 0x50}},
      {packed, 5, 1, 1, {1, 2, 0xA0, 0x50, 0, 0, 0, 0, 3, 4, 0x10, 0xF0, 0, 0, 0, 0}},
  };
  for (const auto& expected : cases) {
    ASSERT_EQ(fclSaveBmpFile(expected.input, kPath, 2, expected.columns, expected.order, expected.mode, 2),
              QEB_RESULT_OK);
    EXPECT_EQ(slice(load(kPath), kHead), expected.rows);
  }
  // This is the head from the last case: two rows of 8 bytes make 16, and 1078 + 16 = 1094. The
  // word 0x00080001 joins one plane and 8 bits per pixel, and the final two words are the first
  // grey levels of the palette.
  EXPECT_EQ(slice(load(kPath), 0, 62),
            join({{'B', 'M'},
                  words({1094}),
                  {'A', 'P', 'R', ' '},
                  words({1078, 40, 5, 2, 0x00080001, 0, 16, 2834, 2834, 0, 0, 0, 0x010101})}));

  const Bytes longRow(1000, 0x7C);
  ASSERT_EQ(fclSaveBmpFile(longRow.data(), kPath, 1, 2000, 1, 1, 0), QEB_RESULT_OK);
  // All 2000 pixels are packed into 1000 bytes, and 2000 is a multiple of 4, so the file ends with
  // the last pair.
  EXPECT_EQ(slice(load(kPath), kHead + 1998), (Bytes{0x70, 0xC0}));
  // Five plain pixels cannot fit in a row of four.
  EXPECT_EQ(fclSaveBmpFile(packed, kPath, 1, 4, 1, 1, 5), QEB_RESULT_GEN_BAD_PARAM);
  EXPECT_EQ(fclSaveBmpFile(kPixels, kFullDisk, 2, 5, 1, 0, 0), QEB_RESULT_SYS_FILE_WRITE_FAILED);
  EXPECT_EQ(fclSaveBmpFile(kPixels, "/data/missing/image.bmp", 2, 5, 1, 0, 0), QEB_RESULT_GEN_NULL_POINTER);
}

TEST_F(Bmp, RowsCanBeWrittenBeforeTheirCountIsKnown) {
  // The row count is not known yet, so the head is written with 0 and the open file comes back for
  // the rows.
  FILE* file = fclUpdateBmpHeader(kPath, 0, 8, 1, 1);
  ASSERT_NE(file, nullptr);
  const uint8_t row[] = {1, 2, 3, 4, 0x56, 0x78};
  // Of the 6 bytes, 4 are plain and 2 unpack to two pixels each, which makes the 8 columns named
  // in the head.
  EXPECT_EQ(fclSaveBmpRow(row, file, 6, FCL_BMP_MODE_PACKED_4BIT, 4), QEB_RESULT_OK);
  palFileClose(file);
  // The second call puts the row count into the existing file, keeps the pixels, and returns no
  // file to close.
  EXPECT_EQ(fclUpdateBmpHeader(kPath, 1, 8, 0, 0), nullptr);

  EXPECT_EQ(slice(load(kPath), kHead), (Bytes{1, 2, 3, 4, 0x50, 0x60, 0x70, 0x80, 0, 0}));
  EXPECT_EQ(Loaded().rows, 1U);
}

TEST_F(Bmp, PlainHeadsAndWholeBuffers) {
  uint32_t pad = 0;
  FILE* file = qebInitBmpFile(kPath, 2, 5, 1, &pad);
  ASSERT_NE(file, nullptr);
  palFileClose(file);
  EXPECT_EQ(pad, 3U);
  // From offset 38 come two resolutions and two colour counts, then the palette, which here runs
  // from white down.
  EXPECT_EQ(slice(load(kPath), 38, 24), words({0, 0, 0, 0, 0xFFFFFF, 0xFEFEFE}));

  qebFp2bmp(kPixels, 10, 3, kPath);
  // Fewer pixels than one row, or a width of 0, must leave the earlier file untouched. The check
  // below therefore still finds the three whole rows of the first call, without the tenth pixel.
  qebFp2bmp(kPixels, 2, 3, kPath);
  qebFp2bmp(kPixels, 10, 0, kPath);
  EXPECT_EQ(slice(load(kPath), kHead), (Bytes{1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0}));

  // The file is opened for reading, so each of the three writers must report its failed write.
  file = palFileOpen(kPath, "rb");
  EXPECT_EQ(fclInitBmpFile(1, 1, 0, &pad, file), QEB_RESULT_SYS_FILE_WRITE_FAILED);
  EXPECT_EQ(fclUpdateBmpHeaderOpen(file, 1, 1), QEB_RESULT_SYS_FILE_WRITE_FAILED);
  EXPECT_EQ(fclSaveBmpRow(kPixels, file, 4, 0, 0), QEB_RESULT_SYS_FILE_WRITE_FAILED);
  palFileClose(file);
}

TEST_F(Bmp, ANewFileIsTheOwnersAlone) {
  // With this mask an ordinary new file would be readable by everyone; the writers have to ask for
  // owner-only rights themselves.
  umask(022);  // what a phone's services run with
  // Each writer gets a path of its own, because rights are set when a file is created and an
  // existing one would keep its old rights.
  const std::pair<const char*, std::function<void(const char*)>> writers[] = {
      {"/data/quillmar/init.bmp",
       [](const char* path) {
         uint32_t pad = 0;
         palFileClose(qebInitBmpFile(path, 1, 4, 0, &pad));
       }},
      {"/data/quillmar/header.bmp", [](const char* path) { palFileClose(fclUpdateBmpHeader(path, 1, 4, 1, 1)); }},
      {"/data/quillmar/saved.bmp", [](const char* path) { fclSaveBmpFile(kPixels, path, 2, 4, 0, 0, 4); }},
      {"/data/quillmar/fp.bmp", [](const char* path) { qebFp2bmp(kPixels, 8, 4, path); }},
  };
  for (const auto& [path, write] : writers) {
    write(path);
    EXPECT_EQ(std::filesystem::status(pal::NativePath{path}.c_str()).permissions(), kOwnerOnly) << path;
  }
}

TEST_F(Bmp, ARawFileMustHaveTheExactSize) {
  const char* raw = "/data/quillmar/image.raw";
  store(raw, {1, 2, 3, 4});
  EXPECT_EQ(fclSaveBmpFileFromRawFile(raw, kPath, 1, 3, 1, 0, 0), QEB_RESULT_GEN_INVALID);
  // 0x40000001 rows of 4 are 2^32 + 4 bytes. In 32 bits that wraps to 4, exactly the size of this
  // file.
  EXPECT_EQ(fclSaveBmpFileFromRawFile(raw, kPath, 0x40000001, 4, 1, 0, 0), QEB_RESULT_GEN_INVALID);
  EXPECT_EQ(fclSaveBmpFileFromRawFile("/data/missing.raw", kPath, 2, 2, 1, 0, 0), QEB_RESULT_SYS_FILE_OPEN_FAILED);
  EXPECT_EQ(fclSaveBmpFileFromRawFile(raw, kPath, 2, 2, 1, 0, 0), QEB_RESULT_OK);
  EXPECT_EQ(Loaded().pixels, (Bytes{1, 2, 3, 4}));
}

TEST_F(Bmp, LoadsTheFirstChannelOfAColourFile) {
  store(kPath,
        join({{'B', 'M'}, words({62, 0, 54, 40, 1, 2, 0x00180001, 0, 8, 0, 0, 0, 0}), {1, 2, 3, 0, 4, 5, 6, 0}}));
  EXPECT_EQ(Loaded().pixels, (Bytes{1, 4}));
}

TEST_F(Bmp, DamagedFilesAreRefused) {
  ASSERT_EQ(fclSaveBmpFile(kPixels, kPath, 2, 5, 1, 0, 0), QEB_RESULT_OK);
  const Bytes good = load(kPath);
  // In the head, offset 10 holds the start of the pixels, 18 the width, 22 the height and 28 the
  // bits per pixel. A start of 53 would lie inside the 54 bytes of headers, and cutting at 12 of
  // the 16 pixel bytes breaks the second row. The huge widths, heights and depths make sizes that
  // overflow 32 bits.
  const std::pair<Bytes, uint32_t> cases[] = {
      {{}, 103},
      {patched(good, 22, words({0})), 103},
      {slice(good, 0, 30), QEB_RESULT_SYS_FILE_READ_FAILED},
      {slice(good, 0, kHead + 12), QEB_RESULT_SYS_FILE_READ_FAILED},
      {patched(good, 10, words({0xFFFFFFF0})), QEB_RESULT_SYS_FILE_READ_FAILED},
      {patched(good, 18, words({0x80000001})), QEB_RESULT_SYS_FILE_READ_FAILED},
      {patched(good, 18, words({0xFFFFFFFF, 0xFFFFFFFF, 0xFFF80001})), QEB_RESULT_SYS_FILE_READ_FAILED},
      {patched(good, 10, words({53})), QEB_RESULT_GEN_UNEXPECTED_FORMAT},
      {patched(good, 28, {4}), QEB_RESULT_GEN_UNEXPECTED_FORMAT},
  };
  for (const auto& [file, expected] : cases) {
    store(kPath, file);
    const Loaded loaded;
    EXPECT_EQ(loaded.result, expected) << file.size();
    EXPECT_TRUE(loaded.pixels.empty());
  }
}

TEST(FileUtilities, UnpackingWorksInPlaceAndLeavesAnOddPixel) {
  Bytes pixels = {0x12, 0x34, 0xEE, 0xEE, 0xEE};
  // Two packed bytes spread over four in the same array, so 0x34 must be read before its place is
  // overwritten. The fifth pixel has no partner and keeps its old value.
  fclUnpack4bitArray(pixels.data(), pixels.data(), 5);
  EXPECT_EQ(pixels, (Bytes{0x10, 0x20, 0x30, 0x40, 0xEE}));
}

TEST(FileUtilities, AnExtensionIsAppendedUnlessItStandsAnywhere) {
  // The search respects case, so .BQS does not count, but it covers the whole path, so a folder
  // named a.bqs is enough to leave the path alone.
  for (const auto& [path, expected] : {std::pair{"a", "a.bqs"}, {"a.BQS", "a.BQS.bqs"}, {"a.bqs/b", "a.bqs/b"}}) {
    char* extended = nullptr;
    ASSERT_EQ(fclAppendExtentionToPath(&extended, ".bqs", path), QEB_RESULT_OK);
    EXPECT_STREQ(extended, expected);
    // The path comes back in a new buffer that belongs to the caller, even when nothing was
    // appended.
    pal::deallocate(extended);
  }
}

}  // namespace
}  // namespace fclTest
