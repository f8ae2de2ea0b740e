// The image of a sensor's one-time-programmable memory, and the tags in its sector area.
//
// Tags lie in two chains: one upwards from word 0, one downwards from the third word before the end. In the second,
// each tag's data words lie below its header.
#pragma once

#include "pal/os/palBytes.h"

inline constexpr uint32_t QEB_SNSR_TEST_OTP_BOOT_SIZE = 64;
inline constexpr uint32_t QEB_SNSR_TEST_OTP_SECTOR_SIZE = 2048;

// Boot areas 0 and 1, then main sectors 0 and 1, which together are the sector area.
struct qebSnsrTestOtpImage_t {
  static constexpr uint32_t kBootWords = QEB_SNSR_TEST_OTP_BOOT_SIZE / 4;
  static constexpr uint32_t kSectorAreaStart = 2 * kBootWords;
  static constexpr uint32_t kSectorAreaWords = 2 * QEB_SNSR_TEST_OTP_SECTOR_SIZE / 4;

  uint32_t words[kSectorAreaStart + kSectorAreaWords];

  std::span<const uint32_t> sectorArea() const { return {words + kSectorAreaStart, kSectorAreaWords}; }
};
static_assert(sizeof(qebSnsrTestOtpImage_t) == 4224);

enum qebSnsrTestOtpTagType_t : uint8_t {
  QEB_SNSR_TEST_TAG_BCH_PARITY = 3,
  QEB_SNSR_TEST_TAG_QCEK_IV = 8,
  QEB_SNSR_TEST_TAG_EXTENDED = 14,  // its first data word is one of the ids below
};

enum qebSnsrTestOtpExtTag_t : uint32_t {
  QEB_SNSR_TEST_EXT_TAG_PRODUCT_ID = 0x00000002,
  QEB_SNSR_TEST_EXT_TAG_LNA_OFFSET = 0x80000003,
  QEB_SNSR_TEST_EXT_TAG_SNR = 0x80000005,
  QEB_SNSR_TEST_EXT_TAG_PGA_OFFSET = 0x80000007,
  QEB_SNSR_TEST_EXT_TAG_CAL_REVISION = 0x80000008,
  QEB_SNSR_TEST_EXT_TAG_WOF = 0x80000009,
  QEB_SNSR_TEST_EXT_TAG_TEMPERATURE = 0x8000000A,
  QEB_SNSR_TEST_EXT_TAG_WOF_CAL_TOP = 0x8000000B,
  QEB_SNSR_TEST_EXT_TAG_HPF_BASELINE = 0x8000000C,
  QEB_SNSR_TEST_EXT_TAG_SCM_WOF = 0x8000000D,
  QEB_SNSR_TEST_EXT_TAG_OTHER_WOF = 0x8000000E,
  QEB_SNSR_TEST_EXT_TAG_MT_INFO = 0x8000000F,
  QEB_SNSR_TEST_EXT_TAG_PPC_REFERENCE = 0x80000011,
  QEB_SNSR_TEST_EXT_TAG_GAINS = 0x80000012,
};

// What a search looks for.
struct qebSnsrTestOtpTagSpec_t {
  enum Flags : uint8_t { kCompareLength = 0x1, kRequireValid = 0x2, kCompareExtendedId = 0x4 };

  uint8_t flags;
  uint8_t type;
  uint16_t length;
  uint32_t extendedId;
};
static_assert(sizeof(qebSnsrTestOtpTagSpec_t) == 8);

// Whether the checksum of the tag of `length` bytes holds; all its words must be readable. `pSum` is optional.
JOX_API bool qebSnsrTestValidateTag(const uint32_t* pHeader, uint32_t length, bool reverse, uint8_t* pSum);

namespace snsrTest {

// The same for a header that need not be aligned.
bool tagChecksumHolds(const uint8_t* pHeader, uint32_t length, bool reverse, uint8_t* pSum);

// One tag of a chain. It lies wholly inside its area.
class OtpTag {
 public:
  static constexpr uint32_t kHeaderSize = 4;
  static constexpr uint8_t kValidMarker = 0xDB;

  OtpTag() = default;
  OtpTag(const uint32_t* area, uint32_t index, bool reverse) : area_{area}, index_{index}, reverse_{reverse} {}

  explicit operator bool() const { return area_ != nullptr; }
  uint32_t index() const { return index_; }            // of the header word
  uint32_t length() const { return word(0) & 0xFFF; }  // in bytes, with the header
  uint32_t wordCount() const { return (length() + 3) / 4; }
  uint8_t type() const { return word(0) >> 12 & 0xF; }
  uint8_t checksum() const { return static_cast<uint8_t>(word(0) >> 16); }
  uint8_t marker() const { return static_cast<uint8_t>(word(0) >> 24); }
  bool checksumHolds(uint8_t* pSum = nullptr) const {
    return qebSnsrTestValidateTag(area_ + index_, length(), reverse_, pSum);
  }

  // Word `n` in the chain's direction, below wordCount(): 0 is the header.
  uint32_t word(uint32_t n) const { return area_[reverse_ ? index_ - n : index_ + n]; }

 private:
  const uint32_t* area_ = nullptr;
  uint32_t index_ = 0;
  bool reverse_ = false;
};

// Walks a chain: while (const OtpTag tag = chain.next()). Unwritten memory ends it, and so does a tag that would
// leave the area.
class OtpChain {
 public:
  OtpChain(std::span<const uint32_t> area, bool reverse);

  OtpTag next();

 private:
  std::span<const uint32_t> area_;
  bool reverse_;
  uint32_t wordsLeft_;
};

}  // namespace snsrTest
