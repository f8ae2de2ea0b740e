// Packed images, ANSI 381 records, BMP files and BQS files. Every reader gets the same bytes.
#include "fcl/fclBmp.h"
#include "fcl/fclBqs.h"
#include "fuzz/support/target.h"
#include "qebObjects/qebObjects.h"

namespace fuzz {
namespace {

using qebObjects::Image;
using BqsFile = pal::Handle<fclBqsFile_t*, fclBqsClose>;

// The BMP and the BQS reader both open this one file, despite its extension.
constexpr char kPath[] = "/data/input.bqs";
constexpr char kCopyPath[] = "/data/copy.bqs";

// Whatever a reader accepts must be safe to work on, and must survive packing.
void use(const Image& image) {
  if (!image) return;
  // Multiplied in 64 bits, because 65536 rows of 65536 columns would come to 0 in 32 bits and
  // pass.
  EXPECT_LE(uint64_t{image->rows} * image->columns, image->dataSize);
  // Catches what the product misses: an image of 0 rows and 4000000000 columns needs no data, yet
  // a loop over its columns would hardly end. A single dimension may exceed 65535 only if there
  // are as many bytes of data.
  EXPECT_LE(std::max(image->rows, image->columns), std::max<uint32_t>(image->dataSize, UINT16_MAX));
  EXPECT_LE(image->dataSize, image->allocSize);
  // This and the next two calls change the image in place, so the comparison at the end is between
  // the changed image and its unpacked copy.
  qebImageFlipVertical(image.get());
  qebImageFlipHorizontal(image.get());
  qebImageInvertGreyscale(image.get());
  qebImage2bmp(image.get(), "/data/copy.bmp");
  Image clone;
  qebImageClone(image.get(), clone.out());
  fetch([&](qebBlobData_s* out) { return qebImageToAnsi381(image.get(), out->pData, &out->length); });
  // The first call, without a buffer, asks for the size. The second gets a temporary buffer of
  // that size, which lives until the call is over.
  if (uint32_t size = 0; qebImageToBitmapBits(image.get(), nullptr, &size) == QEB_RESULT_OK) {
    qebImageToBitmapBits(image.get(), ByteVector(size).data(), &size);
  }

  const ByteVector packed = fetch([&](qebBlobData_s* out) { return qebImagePack(image.get(), out); });
  // Nothing came of the packing, so there is nothing to compare. Once there are packed bytes,
  // unpacking them has to succeed.
  if (packed.empty()) return;
  ASSERT_OK(qebImageUnPack(In{packed}, clone.out()));
  EXPECT_EQ(textOf(qebObjects::pixels(*clone)), textOf(qebObjects::pixels(*image)));
}

void readImages(pal::Bytes input) {
  // One handle serves all four readers in turn, and use runs after each, whatever the reader
  // returned: it goes by the image in the handle and not by the result.
  Image image;
  qebImageUnPack(In{input}, image.out());
  use(image);
  // The same bytes serve as the header and as the pixel data.
  qebImageHeaderUnPack(In{input}, input.data(), input.size(), image.out());
  use(image);
  qebBitmapBitsToImage(In{input}, image.out());
  use(image);
  qebImageAnsi381TohImage(input.data(), input.size(), image.out());
  use(image);
}

void readBmpFile(uint32_t topDown) {
  uint8_t* pixels = nullptr;
  uint32_t rows = 0;
  uint32_t columns = 0;
  // The outputs that nobody looks at share variables, so word is passed four times and byte twice.
  uint32_t word = 0;
  int32_t number = 0;
  uint8_t byte = 0;
  const qebResult_t result =
      fclLoadBmpImage(&pixels, kPath, &rows, &columns, &word, &word, &word, &word, &number, &byte, &byte, topDown);
  if (result != QEB_RESULT_OK) return;
  // Reads as many bytes as the reported size promises, so a buffer that is smaller than its rows
  // and columns say is noticed. The caller owns the pixels and has to release them.
  readAll(pixels, uint64_t{rows} * columns);
  pal::deallocate(pixels);
}

// Writing a section reads all that its record points to.
void readBqsFile() {
  BqsFile copy;
  ASSERT_OK(fclBqsCreateA(copy.out(), kCopyPath));
  pal::Handle<fclBqsIterator_t*, fclBqsIteratorClose> sections;
  qebResult_t result = fclBqsIteratorGetFirstA(sections.out(), kPath);
  // The end of the sections and a damaged one both end the loop, and neither counts as a failure.
  for (; result == QEB_RESULT_OK; result = fclBqsIteratorMoveToNext(sections.get())) {
    fclBqsWriteSectionByIterator(copy.get(), sections.get());
  }

  // The second way through the same file: by section id instead of by iterator. What it reads goes
  // into the same copy.
  BqsFile file;
  if (fclBqsOpenA(file.out(), kPath) != QEB_RESULT_OK) return;
  // Counts in a plain integer, as an enumeration has no increment. An id that cannot be read is
  // skipped and the loop goes on.
  for (uint32_t id = FCL_BQS_SECTION_ID_HEADER; id <= FCL_BQS_SECTION_ID_FRAME_DIMENSION; ++id) {
    fclBqsSection_t section{.id = static_cast<fclBqsSectionId_t>(id)};
    if (fclBqsReadSection(file.get(), &section) == QEB_RESULT_OK) fclBqsWriteSection(copy.get(), &section);
  }
}

}  // namespace

void run(pal::Bytes input) {
  // Declared first, so that the host environment is there before any path is used and lasts until
  // the readers are done.
  const Outside<test::HostTest> phone;
  readImages(input);
  test::writeFile(kPath, textOf(input));
  // The parity of the length chooses the row order, so no byte of the file is spent on it: 100
  // bytes give 0 and 101 give 1.
  readBmpFile(input.size() % 2);
  readBqsFile();
}

}  // namespace fuzz
