#include "fcl/bqsFormat.h"

#include <algorithm>

static_assert(sizeof(fclBqsHeader_t) == 47);
static_assert(sizeof(fclBqsGetPrintConfig_t) == 10);
static_assert(sizeof(fclBqsUserInfo_t) == 10);
static_assert(sizeof(fclBqsClibrationResultsOld_t) == 40);
JOX_ASSERT_ARM_SIZE(fclBqsFingerOnOffArea_t, 175);
JOX_ASSERT_ARM_SIZE(fclBqsRawDataTrim_t, 166);

namespace fcl {
namespace {

using enum Layout;

constexpr const char* kNoBlob = "%d section is absent.\n";
constexpr const char* kNoBaseline = "Baseline data section (%d) is absent.\n";
constexpr const char* kNoRawData = "Raw fingerprint data section (%d) is absent.\n";

constexpr SectionKind kKinds[] = {
    {FCL_BQS_SECTION_ID_HEADER, kFileHeader, kHeader, "header section is absent.\n"},
    {FCL_BQS_SECTION_ID_DESCRIPTION, kFileDescription, kBlob, kNoBlob},
    {FCL_BQS_SECTION_ID_BLOB_DATA, kFileBlobData, kBlob, kNoBlob},
    {FCL_BQS_SECTION_ID_REGISTERS32, kFileRegisters32, kWordTable, "32 bit registers section is absent.\n"},
    {FCL_BQS_SECTION_ID_GETPRINT_CMD_DATA, kFileGetPrintCmdData, kBlob, kNoBlob},
    {FCL_BQS_SECTION_ID_TIME_SLOT_TABLE32, kFileTimeSlotTable32, kWordTable,
     "32 bit time slot table section is absent.\n"},
    {FCL_BQS_SECTION_ID_GETPRINT_CONFIG, kFileGetPrintConfig, kPlain, "GetPrint configuration section is absent.\n",
     sizeof(fclBqsGetPrintConfig_t)},
    {FCL_BQS_SECTION_ID_SWIPE_DIRECTION, kFileSwipeDirection, kPlain, "Swipe direction section is absent.\n",
     sizeof(uint32_t)},
    {FCL_BQS_SECTION_ID_BIT_REDUCTION, kFileBitReduction, kPlain, "Bit reduction section is absent.\n",
     sizeof(fclBqsBitReduction_t)},
    {FCL_BQS_SECTION_ID_CLIBRATION_RESULTS_OLD, kFileCalibrationResultsOld, kCalibrationOld,
     "Old style calibration section is absent.\n"},
    {FCL_BQS_SECTION_ID_CLIBRATION_RESULTS, kFileCalibrationResults, kCalibration,
     "Calibration results section is absent.\n"},
    {FCL_BQS_SECTION_ID_BASELINE_DATA_0, kFileBaselineData0, kBaselineData, kNoBaseline},
    {FCL_BQS_SECTION_ID_BASELINE_DATA_1, kFileBaselineData1, kBaselineData, kNoBaseline},
    {FCL_BQS_SECTION_ID_BASELINE_DATA_2, kFileBaselineData2, kBaselineData, kNoBaseline},
    {FCL_BQS_SECTION_ID_BASELINE_DATA_3, kFileBaselineData3, kBaselineData, kNoBaseline},
    {FCL_BQS_SECTION_ID_BASELINE_DATA_4, kFileBaselineData4, kBaselineData, kNoBaseline},
    {FCL_BQS_SECTION_ID_BASELINE_DATA_5, kFileBaselineData5, kBaselineData, kNoBaseline},
    {FCL_BQS_SECTION_ID_BASELINE_IMAGE_0, kFileBaselineImage0, kBaselineImage, kNoBaseline},
    {FCL_BQS_SECTION_ID_BASELINE_IMAGE_1, kFileBaselineImage1, kBaselineImage, kNoBaseline},
    {FCL_BQS_SECTION_ID_BASELINE_DATA_6, kFileBaselineData6, kBaselineData, kNoBaseline},
    {FCL_BQS_SECTION_ID_RAW_FP_DATA, kFileRawFpData, kRawData, kNoRawData},
    {FCL_BQS_SECTION_ID_FINGER_ON_OFF_AREA, kFileFingerOnOffArea, kFingerOnOffArea,
     "Finger OnOff Area information section is absent.\n"},
    {FCL_BQS_SECTION_ID_RAW_DATA_TRIM, kFileRawDataTrim, kRawDataTrim,
     "Raw Data Trim information section is absent.\n"},
    {FCL_BQS_SECTION_ID_DIFF_LINE_LEN_LINES, kFileDiffLineLenLines, kPlain,
     "Diff Line Length information section is absent.\n", sizeof(fclBqsDiffLineLenLines_t)},
    {FCL_BQS_SECTION_ID_USER_INFO, kFileUserInfo, kPlain, "Additional sensor information section is absent.\n",
     sizeof(fclBqsUserInfo_t)},
    {FCL_BQS_SECTION_ID_CAL_RESULT_DATA, kFileCalResultData, kBlob, kNoBlob},
    {FCL_BQS_SECTION_ID_BASELINE_VARIANCE, kFileBaselineVariance, kPlain, nullptr, sizeof(uint32_t)},
    {FCL_BQS_SECTION_ID_RAW_BUFFERED_DATA_SIZE, kFileRawBufferedDataSize, kPlain, "Buffered Data Offset is absent.\n",
     sizeof(uint32_t)},
    {FCL_BQS_SECTION_ID_FP_ENCODER_INFO, kFileFpEncoderInfo, kPlain, "FP data encoder information section is absent.\n",
     sizeof(fclBqsFpEncoderInfo_t)},
    {FCL_BQS_SECTION_ID_RAW_FP_DATA_ENCODED, kFileRawFpDataEncoded, kRawData, kNoRawData},
    {FCL_BQS_SECTION_ID_FRAME_DIMENSION, kFileFrameDimension, kPlain,
     "Frame dimension information section is absent.\n", sizeof(fclBqsFrameDimension_t)},
};

constexpr struct {
  fclBqsFileSectionId_t id;
  fclBqsFileSectionId_t partner;
} gPairedSections[] = {
    {kFileHeader, kFileHeaderTail},
    {kFileHeaderTail, kFileHeader},
    {kFileBaselineImage0, kFileBaselineImage0Value},
    {kFileBaselineImage0Value, kFileBaselineImage0},
    {kFileBaselineImage1, kFileBaselineImage1Value},
    {kFileBaselineImage1Value, kFileBaselineImage1},
    {kFileCalibrationEntries, kFileCalibrationResults},
    {kFileCalibrationResults, kFileCalibrationEntries},
};

static_assert(std::ranges::all_of(gPairedSections, [](const auto& pair) { return pair.id < kPairedFileIdLimit; }));

const SectionKind* findKind(auto matches) {
  const SectionKind* kind = std::ranges::find_if(kKinds, matches);
  return kind != std::end(kKinds) ? kind : nullptr;
}

}  // namespace

const SectionKind* kindWithId(uint32_t id) {
  return findKind([id](const SectionKind& kind) { return kind.id == id; });
}

const SectionKind* kindWithFileId(uint32_t fileId) {
  const uint32_t partner = partnerOf(fileId);
  return findKind([=](const SectionKind& kind) { return kind.fileId == fileId || kind.fileId == partner; });
}

fclBqsFileSectionId_t partnerOf(uint32_t fileId) {
  for (const auto& pair : gPairedSections) {
    if (pair.id == fileId) return pair.partner;
  }
  return kFileNone;
}

qebResult_t requireLayout(pal::Log& log, fclBqsSectionId_t id, Layout layout) {
  const SectionKind* kind = kindWithId(id);
  if (kind != nullptr && kind->layout == layout) return QEB_RESULT_OK;
  return log.error(QEB_RESULT_GEN_BAD_PARAM, "Invalid section id is specified (%d)\n", id);
}

std::array<uint8_t, kSectionHeaderSize> encode(const fclBqsSectionHeader_t& header) {
  std::array<uint8_t, kSectionHeaderSize> bytes{};
  pal::ByteWriter{bytes}.u32(header.size).u32(header.id).u32(header.version);
  return bytes;
}

fclBqsSectionHeader_t decodeSectionHeader(pal::Bytes bytes) {
  pal::ByteReader in{bytes};
  return {.size = in.u32(), .id = in.u32(), .version = in.u32()};
}

std::array<uint8_t, RawHead::kSize> RawHead::encode(uint32_t dataSize) const {
  if (dataSize % lineLength != 0) {
    pal::Log{kSystemFiles}.warn(
        "Not integer number of lines are written to the file (entire size = %d, line length = %d).\n", dataSize,
        lineLength);
  }
  std::array<uint8_t, kSize> bytes{};
  pal::ByteWriter{bytes}.u32(0).u16(dataSize / lineLength).u16(lineLength).u16(pixelsPerLine);
  return bytes;
}

RawHead RawHead::read(pal::ByteReader& in) {
  in.skip(sizeof(uint32_t) + sizeof(uint16_t));  // a reserved word and the line count
  return {.lineLength = in.u16(), .pixelsPerLine = in.u16()};
}

}  // namespace fcl
