// The BQS container on disk: sections back to back, each a 12-byte header and a payload, all little-endian. There is no
// file header, magic or trailer.
#pragma once

#include <array>
#include <bit>

#include "fcl/fclBqsSection.h"
#include "fcl/fclInternal.h"

namespace fcl {

inline constexpr const char* kBqsExtension = ".bqs";

enum fclBqsFileSectionId_t : uint32_t {
  kFileNone = 0,
  kFileDescription = 2,
  kFileBlobData = 3,
  kFileHeader = 7,
  kFileRawFpData = 8,
  kFileRegisters32 = 9,
  kFileGetPrintCmdData = 10,
  kFileTimeSlotTable32 = 11,
  kFileGetPrintConfig = 12,
  kFileBaselineData0 = 13,
  kFileBaselineData1 = 14,
  kFileBaselineData2 = 15,
  kFileBaselineData3 = 16,
  kFileBaselineData4 = 17,
  kFileBaselineData5 = 18,
  kFileBaselineData6 = 19,
  kFileSwipeDirection = 20,
  kFileCalibrationResultsOld = 21,
  kFileBaselineImage0 = 22,
  kFileBaselineImage0Value = 23,
  kFileBaselineImage1 = 24,
  kFileBaselineImage1Value = 25,
  kFileCalibrationResults = 26,
  kFileCalibrationEntries = 27,
  kFileBitReduction = 28,
  kFileHeaderTail = 29,
  kFileFingerOnOffArea = 30,
  kFileRawDataTrim = 31,
  kFileDiffLineLenLines = 32,
  kFileCalResultData = 33,
  kFileBaselineVariance = 34,
  kFileRawBufferedDataSize = 35,
  kFileFpEncoderInfo = 36,
  kFileRawFpDataEncoded = 37,
  kFileFrameDimension = 38,
  kFileUserInfo = 50,
};

// How a record is stored.
enum class Layout {
  kPlain,            // the record's own bytes
  kBlob,             // the bytes
  kWordTable,        // the words
  kHeader,           // the first 44 bytes; in the partner, the other 3 and 13 zeros
  kCalibrationOld,   // u8 flag, the seven words, the value if present
  kCalibration,      // the two values and 8 zeros; in the partner, the entries
  kBaselineData,     // u16 dimensionB, u16 dimensionA, the data
  kBaselineImage,    // the same; in the partner, the image value
  kRawData,          // RawHead, the lines
  kFingerOnOffArea,  // the record up to its pointer, 4 zeros, the trailing data
  kRawDataTrim,      // the same
};

struct SectionKind {
  fclBqsSectionId_t id;
  fclBqsFileSectionId_t fileId;  // of the first section, if it has two
  Layout layout;
  const char* absentWarning;  // may print the id; null for none
  uint32_t plainSize = 0;
};

inline constexpr uint32_t kSectionKindCount = FCL_BQS_SECTION_ID_FRAME_DIMENSION + 1;

// Null for an id that no kind has.
const SectionKind* kindWithId(uint32_t id);
// Either section of a pair leads to its kind.
const SectionKind* kindWithFileId(uint32_t fileId);
// kFileNone for a section that stands alone.
fclBqsFileSectionId_t partnerOf(uint32_t fileId);
// Every section that has a partner has an id below this.
inline constexpr uint32_t kPairedFileIdLimit = kFileHeaderTail + 1;

// For the functions that serve several ids: BAD_PARAM unless `id` is of their layout.
qebResult_t requireLayout(pal::Log& log, fclBqsSectionId_t id, Layout layout);

inline constexpr uint32_t kSectionHeaderSize = 12;
inline constexpr uint32_t kSectionVersion = 1;
inline constexpr uint32_t kMaxSectionSize = INT32_MAX;  // as far as a file position reaches

std::array<uint8_t, kSectionHeaderSize> encode(const fclBqsSectionHeader_t& header);
fclBqsSectionHeader_t decodeSectionHeader(pal::Bytes bytes);

inline constexpr uint32_t kHeaderFirstPartSize = 44;
inline constexpr uint32_t kHeaderTailSize = 16;
inline constexpr uint32_t kCalibrationValuesSize = 16;
inline constexpr uint32_t kOldCalibrationSize = 29;  // without the value
inline constexpr uint32_t kReferenceSize = 4;        // the zeros that stand for a record's pointer

// What stands between the header of a raw-data section and its lines.
struct RawHead {
  static constexpr uint32_t kSize = 10;

  uint16_t lineLength;
  uint16_t pixelsPerLine;

  // The stored line count follows from the size, and is never read back.
  std::array<uint8_t, kSize> encode(uint32_t dataSize) const;
  static RawHead read(pal::ByteReader& in);
};

// Records and tables without pointers are declared exactly as they are stored, so their bytes pass through as they are.
static_assert(std::endian::native == std::endian::little);

template <typename Record>
auto imageOf(Record& record) {
  static_assert(std::has_unique_object_representations_v<Record>, "no padding");
  using Byte = std::conditional_t<std::is_const_v<Record>, const uint8_t, uint8_t>;
  return std::span<Byte>{reinterpret_cast<Byte*>(&record), sizeof record};
}

// The part of a record with trailing data that comes before its pointer.
template <typename Record>
auto fixedPartOf(Record& record) {
  return imageOf(record).first(offsetof(Record, pTrailing));
}

}  // namespace fcl
