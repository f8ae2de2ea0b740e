// Section records: constant data that say which test runs, and with what. Each begins with the same head.
//
// This header has the sections that talk to the chip and its test patches; those that work on frames are in
// qebSnsrTestFrameSections.h.
#pragma once

#include "joxSensorTest/common/qebSnsrTestOtp.h"

enum qebSnsrTestSectType_t : uint8_t {
  QEB_SNSR_TEST_SNSR_TYPE_TYPE = 1,  // a head alone
  QEB_SNSR_TEST_LAYER_ID_TYPE = 2,
  QEB_SNSR_TEST_OTP_TYPE = 3,
  QEB_SNSR_TEST_COLL_FRMS_TYPE = 7,
  QEB_SNSR_TEST_SNR_TYPE = 8,
  QEB_SNSR_TEST_WHITE_NOISE_TYPE = 9,
  QEB_SNSR_TEST_ROM_CHCKSUM_TYPE = 11,
  QEB_SNSR_TEST_BASELINE_FRM_TYPE = 12,
  QEB_SNSR_TEST_PXL_RESPONSE_TYPE = 13,
  QEB_SNSR_TEST_PXL_UNIFORM_TYPE = 14,
  QEB_SNSR_TEST_ATE_PATCH_TYPE = 18,
  QEB_SNSR_TEST_AUTO_RUN_PATCH_TYPE = 21,
  QEB_SNSR_TEST_PXL_PXL_GP_TYPE = 22,
  QEB_SNSR_TEST_FDET_SCR_PATCH_TYPE = 23,
  QEB_SNSR_TEST_CUST_ID_TYPE = 24,
  QEB_SNSR_TEST_BLDR_ATE_PATCH_TYPE = 33,
  QEB_SNSR_TEST_GUBRIN_SNR_TYPE = 34,

  // The generic commands, each a head alone.
  QEB_SNSR_TEST_CLEAR_CTX_TYPE = 57,
  QEB_SNSR_TEST_CTX_VALUE_TYPE = 65,
  QEB_SNSR_TEST_RESET_CTX_VALUE_TYPE = 66,
  QEB_SNSR_TEST_SENSOR_INFO_TYPE = 68,
  QEB_SNSR_TEST_CHCK_SW_BASELINE_VALID_TYPE = 69,
};

struct qebSnsrTestSectHdr_t {
  uint8_t type;  // a qebSnsrTestSectType_t
  uint8_t version;
  const char* name;
};

namespace snsrTest {

// The record that begins with this head.
template <typename Setup>
const Setup& setupOf(const qebSnsrTestSectHdr_t* section) {
  static_assert(std::is_standard_layout_v<Setup> && offsetof(Setup, hdr) == 0);
  return *reinterpret_cast<const Setup*>(section);
}

// What a loaded test patch understands.
enum PatchCommand : uint8_t {
  kPatchSetLimitType = 0xFA,
  kPatchItemSize = 0xFC,
  kPatchFetch = 0xFD,
  kPatchRun = 0xFE,
};

// Which of its own limits a patch applies to a module that is built into a phone.
inline constexpr uint8_t kInSystemLimitSet = 4;

}  // namespace snsrTest

// Which image of a test patch is meant.
enum qebSnsrTestPatchKind_t : uint8_t {
  QEB_SNSR_TEST_PATCH_XE = 0,    // for engineering sensors
  QEB_SNSR_TEST_PATCH_XP = 1,    // for production sensors
  QEB_SNSR_TEST_PATCH_AUTO = 2,  // whichever suits the sensor
};

// ---- Layer ids

struct qebSnsrTestLayIdSetup_t {
  enum Flags : uint32_t { kUseKeltoRegisters = 0x1 };
  static constexpr uint32_t kLayers = 16;

  qebSnsrTestSectHdr_t hdr;
  uint32_t flags;
  uint16_t readMask;  // one bit for each layer
  uint16_t crcMask;
};

// ---- OTP

enum qebSnsrTestOtpCheckType_t : uint8_t {
  QEB_SNSR_TEST_OTP_VERIFY_TAG = 1,         // data: the tag's words from its header on
  QEB_SNSR_TEST_OTP_VERIFY_BOOT_FIELD = 2,  // data: u8 area << 7 | word, u8 right shift, u32 mask
  QEB_SNSR_TEST_OTP_VERIFY_SN_NON_ZERO = 3,
  QEB_SNSR_TEST_OTP_VERIFY_TAG_HDR = 4,     // data: the bytes of a qebSnsrTestOtpTagSpec_t
  QEB_SNSR_TEST_OTP_VERIFY_SECT_FIELD = 5,  // data: u16 word, u8 right shift, u32 mask
  QEB_SNSR_TEST_OTP_READ_SNR = 6,
  QEB_SNSR_TEST_OTP_READ_CAL_REV = 7,
  QEB_SNSR_TEST_OTP_READ_PROD_ID = 8,  // data: a tag description that is only printed; its size is given as 2
  QEB_SNSR_TEST_OTP_READ_SCM_WOF = 9,
  QEB_SNSR_TEST_OTP_READ_WOF = 10,
  QEB_SNSR_TEST_OTP_READ_MT_INFO = 11,  // data: as for the product id
};

struct qebSnsrTestOtpCheck_t {
  enum SearchFlags : uint8_t { kSearchForward = 0x1, kSearchReverse = 0x2 };

  uint16_t resultIndex;  // of the first value that the check writes
  uint8_t type;          // a qebSnsrTestOtpCheckType_t
  uint8_t searchFlags;
  uint16_t size;  // of the data: words for QEB_SNSR_TEST_OTP_VERIFY_TAG, else bytes
  pal::Bytes data;

  struct WordField {
    uint8_t bootArea;
    uint16_t word;
    uint8_t shift;
    uint32_t mask;
  };

  // The data, as the check runs on them and as the datalog prints them.
  qebSnsrTestOtpTagSpec_t tagSpec() const {
    pal::ByteReader in{data};
    return {in.u8(), in.u8(), in.u16(), in.u32()};
  }
  WordField wordField() const {
    pal::ByteReader in{data};
    if (type == QEB_SNSR_TEST_OTP_VERIFY_SECT_FIELD) return {0, in.u16(), in.u8(), in.u32()};
    const uint8_t place = in.u8();
    return {static_cast<uint8_t>(place >> 7), static_cast<uint16_t>(place & 0xF), in.u8(), in.u32()};
  }
};

struct qebSnsrTestOtpSetup_t {
  enum Flags : uint32_t {
    kReadBoot0 = 0x001,
    kReadSector0 = 0x002,
    kReadBoot1 = 0x004,
    kReadSector1 = 0x008,
    kReadHpfBaselineTag = 0x010,  // the tag flags act only with kUsePatch
    kReadPgaOffsetTag = 0x020,
    kReadLnaOffsetTag = 0x040,
    kUsePatch = 0x080,
    kVerifyBchTag = 0x100,
    kVerifyQcekIvTag = 0x200,
    kReadPpcReferenceTag = 0x400,  // in place of the HPF baseline
  };
  static constexpr uint32_t kValueCount = 48;

  qebSnsrTestSectHdr_t hdr;
  uint32_t flags;
  uint32_t patchId;
  uint8_t patchType;
  uint8_t checkCount;
  const qebSnsrTestOtpCheck_t* pChecks;

  std::span<const qebSnsrTestOtpCheck_t> checks() const { return {pChecks, checkCount}; }
};

// ---- Customer id

struct qebSnsrTestCustIdPair_t {
  uint32_t custId;
  uint32_t projId;

  bool operator==(const qebSnsrTestCustIdPair_t&) const = default;
};

struct qebSnsrTestCustIdSetup_t {
  qebSnsrTestSectHdr_t hdr;
  uint32_t flags;  // none is defined
  std::span<const qebSnsrTestCustIdPair_t> pairs;
};

// ---- Tests that run inside the sensor

struct qebSnsrTestRomChcksumSetup_t {
  enum CheckCmd : uint32_t { kMethodMask = 0x0F, kReportStatus = 0x80 };

  qebSnsrTestSectHdr_t hdr;
  uint32_t checkCmd;
  uint32_t patchId;
  uint32_t patchType;
};

// Picks one value out of a patch's reply.
struct qebSnsrTestPatchCheck_t {
  static constexpr uint32_t kWholeWord = 0xFFFFFFFF;

  uint32_t position;  // of a word; of a byte for the boot loader's patches
  uint32_t andMask;
  uint32_t shift;  // to the right, although the datalog calls it "Left Shift Bits"
};

struct qebSnsrTestAtePatchSetup_t {
  enum Flags : uint32_t {
    kSaveDataToCtx = 0x01,
    kUnloadPatch = 0x02,
    kSoftReset = 0x04,
    kRunOnly = 0x10,
    kReadOnly = 0x20,
  };

  qebSnsrTestSectHdr_t hdr;
  uint32_t flags;
  uint32_t patchId;
  uint32_t patchType;
  uint32_t runWaitMs;
  uint32_t resetWaitMs;
  uint32_t replyDataLength;
  uint32_t statusAndMask;
  uint32_t checkCount;
  const qebSnsrTestPatchCheck_t* pChecks;

  std::span<const qebSnsrTestPatchCheck_t> checks() const { return {pChecks, checkCount}; }
};

struct qebSnsrTestAutoRunPatchSetup_t {
  enum Flags : uint32_t {
    kUnloadPatchStart = 0x1,
    kUnloadPatchEnd = 0x2,
    kOtpDiagnostic = 0x4,
    kSkipFwReplyCheck = 0x8,
  };

  qebSnsrTestSectHdr_t hdr;
  uint32_t flags;
  uint32_t patchId;
  uint32_t patchType;
  uint32_t replyDataLength;
  uint32_t statusAndMask;
  uint32_t checkCount;
  const qebSnsrTestPatchCheck_t* pChecks;

  std::span<const qebSnsrTestPatchCheck_t> checks() const { return {pChecks, checkCount}; }
};

struct qebSnsrTestBldrCommand_t {
  pal::Bytes bytes;
  uint32_t replyCapacity;
  const char* label;  // of a frame
};

struct qebSnsrTestBldrAtePatchSetup_t {
  enum Flags : uint32_t {
    kEnterBootLoader = 0x0001,
    kUnloadPatch = 0x0002,  // not acted on
    kLoadPatch = 0x0004,
    kRunPatch = 0x0008,
    kReadDebugData = 0x0010,
    kReadFrame1 = 0x0020,
    kLogFrame1 = 0x0040,
    kReadFrame2 = 0x0080,
    kLogFrame2 = 0x0100,
    kParseDebugData = 0x0200,
    kExitBootLoader = 0x0400,
    kKeepFrame1 = 0x0800,
    kKeepFrame2 = 0x1000,
  };

  qebSnsrTestSectHdr_t hdr;
  uint32_t flags;
  uint32_t reserved;   // enters the CRC
  uint32_t debugKind;  // selects the entries of the decode table that are printed
  uint32_t checkCount;
  const qebSnsrTestPatchCheck_t* pChecks;
  uint32_t patchId;
  pal::Bytes decodeTable;  // describes the debug data; may be empty
  qebSnsrTestBldrCommand_t run;
  uint32_t runWaitMs;
  qebSnsrTestBldrCommand_t frame1;
  qebSnsrTestBldrCommand_t frame2;
  qebSnsrTestBldrCommand_t debug;

  std::span<const qebSnsrTestPatchCheck_t> checks() const { return {pChecks, checkCount}; }
};
