#include "joxSensorTest/executionEngine/qebSnsrTestOtpChecks.h"

using namespace snsrTest;

namespace {

using Check = qebSnsrTestOtpCheck_t;
using Image = qebSnsrTestOtpImage_t;
using TagSpec = qebSnsrTestOtpTagSpec_t;

// ---- Searching

OtpTag findTag(std::span<const uint32_t> area, bool reverse, auto matches) {
  OtpChain chain{area, reverse};
  while (const OtpTag tag = chain.next()) {
    if (tag.checksumHolds() && matches(tag)) return tag;
  }
  return {};
}

// In the chains that the check asks for, the forward one first.
OtpTag findTag(const Check& check, const Image& image, auto matches) {
  OtpTag tag;
  if ((check.searchFlags & Check::kSearchForward) != 0) tag = findTag(image.sectorArea(), false, matches);
  if (!tag && (check.searchFlags & Check::kSearchReverse) != 0) tag = findTag(image.sectorArea(), true, matches);
  return tag;
}

auto fitting(TagSpec spec) {
  return [spec](const OtpTag& tag) {
    const auto skips = [&](TagSpec::Flags flag) { return (spec.flags & flag) == 0; };
    return tag.type() == spec.type && (skips(TagSpec::kCompareLength) || tag.length() == spec.length) &&
           (skips(TagSpec::kRequireValid) || tag.marker() == OtpTag::kValidMarker) &&
           (skips(TagSpec::kCompareExtendedId) || (tag.wordCount() > 1 && tag.word(1) == spec.extendedId));
  };
}

auto beginningWith(pal::Bytes words, uint32_t count) {
  return [words, count](const OtpTag& tag) {
    if (tag.wordCount() < count) return false;
    pal::ByteReader expected{words};
    for (uint32_t n = 0; n < count; ++n) {
      if (tag.word(n) != expected.u32()) return false;
    }
    return expected.ok();
  };
}

// The data of a valid extended tag of exactly `Size` bytes, in their own order whichever way the chain runs.
template <uint16_t Size>
struct Payload {
  Payload(const Check& check, const Image& image, qebSnsrTestOtpExtTag_t id) {
    constexpr uint32_t kFirstWord = 2;  // after the header and the id
    constexpr uint8_t kEverything = TagSpec::kCompareLength | TagSpec::kRequireValid | TagSpec::kCompareExtendedId;
    const OtpTag tag =
        findTag(check, image, fitting({kEverything, QEB_SNSR_TEST_TAG_EXTENDED, 4 * kFirstWord + Size, id}));
    if (!tag) return;
    found = true;
    pal::ByteWriter out{bytes};
    for (uint32_t n = kFirstWord; n < tag.wordCount(); ++n) out.u32(tag.word(n));
  }

  pal::ByteReader from(uint32_t offset) const { return pal::ByteReader{pal::Bytes{bytes}.subspan(offset)}; }

  bool found = false;
  std::array<uint8_t, Size> bytes{};
};

// ---- Reporting

qebResult_t store(const Check& check, int32_t* values, uint32_t valueCount, std::initializer_list<int32_t> found) {
  uint32_t index = check.resultIndex;
  for (const int32_t value : found) {
    if (index < valueCount) values[index] = value;
    ++index;
  }
  return QEB_RESULT_OK;
}

// A boot word is burnt twice, two words apart. The copy of the last two lies in whatever follows the area.
uint32_t bootWord(const Image& image, uint32_t area, uint32_t word) {
  const uint32_t index = area * Image::kBootWords + word;
  return image.words[index] | image.words[index + 2];
}

int32_t fieldOf(uint32_t word, const Check::WordField& field) {
  return static_cast<int32_t>(shiftRight(word, field.shift) & field.mask);
}

qebResult_t readWakeOnFinger(qebSnsrTestOtpExtTag_t id, const Check& check, const Image& image, int32_t* values,
                             uint32_t valueCount) {
  const Payload<8> tag{check, image, id};
  if (!tag.found) return store(check, values, valueCount, {0});
  pal::ByteReader in = tag.from(4);
  const int32_t untouched = in.u8();
  const int32_t touched = in.u8();
  return store(check, values, valueCount, {1, untouched, touched, in.u8(), untouched - touched});
}

}  // namespace

qebResult_t qebSnsrTestDnmMatchOtpTagHdr(const uint32_t* pArea, uint32_t wordCount, const TagSpec* pSpec, bool reverse,
                                         uint16_t* pHeaderIndex) {
  if (pArea == nullptr || pSpec == nullptr) return QEB_RESULT_GEN_NULL_POINTER;
  const OtpTag tag = findTag({pArea, wordCount}, reverse, fitting(*pSpec));
  if (!tag) return QEB_RESULT_GEN_NO_MATCH;
  if (pHeaderIndex != nullptr) *pHeaderIndex = static_cast<uint16_t>(tag.index());
  return QEB_RESULT_OK;
}

qebResult_t qebSnsrTestDnmMatchOtpTag(const uint32_t* pArea, uint32_t wordCount, const uint32_t* pExpected,
                                      uint16_t expectedCount, bool reverse) {
  if (pArea == nullptr || pExpected == nullptr) return QEB_RESULT_GEN_NULL_POINTER;
  const pal::Bytes words{reinterpret_cast<const uint8_t*>(pExpected), expectedCount * sizeof *pExpected};
  const OtpTag tag = findTag({pArea, wordCount}, reverse, beginningWith(words, expectedCount));
  return tag ? QEB_RESULT_OK : QEB_RESULT_GEN_NO_MATCH;
}

qebResult_t qebSnsrTestDnmVerifyOtpTag(const Check* pCheck, const Image* pImage, int32_t* values, uint32_t valueCount,
                                       qebSnsrTestCtx_t*) {
  const OtpTag tag = findTag(*pCheck, *pImage, beginningWith(pCheck->data, pCheck->size));
  return store(*pCheck, values, valueCount, {tag ? 1 : 0});
}

qebResult_t qebSnsrTestDnmVerifyOtpTagHdr(const Check* pCheck, const Image* pImage, int32_t* values,
                                          uint32_t valueCount, qebSnsrTestCtx_t*) {
  const OtpTag tag = findTag(*pCheck, *pImage, fitting(pCheck->tagSpec()));
  return store(*pCheck, values, valueCount, {tag ? 1 : 0});
}

qebResult_t qebSnsrTestDnmVerifyOtpBootSnNonZero(const Check* pCheck, const Image* pImage, int32_t* values,
                                                 uint32_t valueCount, qebSnsrTestCtx_t*) {
  const uint32_t serialBits = bootWord(*pImage, 1, 8) | (bootWord(*pImage, 1, 12) & 0xFFFF);
  return store(*pCheck, values, valueCount, {serialBits != 0 ? 1 : 0});
}

qebResult_t qebSnsrTestDnmVerifyOtpBootField(const Check* pCheck, const Image* pImage, int32_t* values,
                                             uint32_t valueCount, qebSnsrTestCtx_t*) {
  const Check::WordField field = pCheck->wordField();
  return store(*pCheck, values, valueCount, {fieldOf(bootWord(*pImage, field.bootArea, field.word), field)});
}

qebResult_t qebSnsrTestDnmVerifyOtpSectField(const Check* pCheck, const Image* pImage, int32_t* values,
                                             uint32_t valueCount, qebSnsrTestCtx_t*) {
  const Check::WordField field = pCheck->wordField();
  const uint32_t word = field.word < Image::kSectorAreaWords ? pImage->sectorArea()[field.word] : 0;
  return store(*pCheck, values, valueCount, {fieldOf(word, field)});
}

qebResult_t qebSnsrTestDnmReadSNROtpTag(const Check* pCheck, const Image* pImage, int32_t* values, uint32_t valueCount,
                                        qebSnsrTestCtx_t*) {
  const Payload<4> tag{*pCheck, *pImage, QEB_SNSR_TEST_EXT_TAG_SNR};
  if (!tag.found) return store(*pCheck, values, valueCount, {0, static_cast<uint8_t>(bootWord(*pImage, 1, 12) >> 16)});
  return store(*pCheck, values, valueCount, {1, tag.bytes[0], tag.bytes[1], tag.bytes[2]});
}

qebResult_t qebSnsrTestDnmReadCalRevOtpTag(const Check* pCheck, const Image* pImage, int32_t* values,
                                           uint32_t valueCount, qebSnsrTestCtx_t*) {
  const Payload<8> tag{*pCheck, *pImage, QEB_SNSR_TEST_EXT_TAG_CAL_REVISION};
  if (!tag.found) return store(*pCheck, values, valueCount, {0});
  pal::ByteReader in = tag.from(0);
  return store(*pCheck, values, valueCount, {1, in.u16(), in.u16(), in.u16()});
}

qebResult_t qebSnsrTestDnmReadProdIdTag(const Check* pCheck, const Image* pImage, int32_t* values, uint32_t valueCount,
                                        qebSnsrTestCtx_t*) {
  const Payload<8> tag{*pCheck, *pImage, QEB_SNSR_TEST_EXT_TAG_PRODUCT_ID};
  if (!tag.found) return QEB_RESULT_OK;
  pal::ByteReader in = tag.from(0);
  return store(*pCheck, values, valueCount, {in.i32(), in.i32()});
}

qebResult_t qebSnsrTestDnmReadSCMWOFOtpTag(const Check* pCheck, const Image* pImage, int32_t* values,
                                           uint32_t valueCount, qebSnsrTestCtx_t*) {
  return readWakeOnFinger(QEB_SNSR_TEST_EXT_TAG_SCM_WOF, *pCheck, *pImage, values, valueCount);
}

qebResult_t qebSnsrTestDnmReadWOFOtpTag(const Check* pCheck, const Image* pImage, int32_t* values, uint32_t valueCount,
                                        qebSnsrTestCtx_t*) {
  return readWakeOnFinger(QEB_SNSR_TEST_EXT_TAG_WOF, *pCheck, *pImage, values, valueCount);
}

qebResult_t qebSnsrTestDnmReadMtInfoOtpTag(const Check* pCheck, const Image* pImage, int32_t* values,
                                           uint32_t valueCount, qebSnsrTestCtx_t* pCtx) {
  constexpr uint32_t kSoftwareRevision = 6;
  constexpr uint32_t kConfigRevision = 14;
  const Payload<sizeof pCtx->mtInfo> tag{*pCheck, *pImage, QEB_SNSR_TEST_EXT_TAG_MT_INFO};
  if (!tag.found) return store(*pCheck, values, valueCount, {0});
  if (pCheck->resultIndex + 1U < valueCount) pCtx->mtInfo = tag.bytes;
  return store(*pCheck, values, valueCount,
               {1, tag.from(kSoftwareRevision).u16be(), tag.from(kConfigRevision).u16be()});
}

qebSnsrTestOtpCheckFn_t* snsrTest::otpCheckFor(uint8_t type) {
  static constexpr qebSnsrTestOtpCheckFn_t* kByType[] = {
      nullptr,
      qebSnsrTestDnmVerifyOtpTag,
      qebSnsrTestDnmVerifyOtpBootField,
      qebSnsrTestDnmVerifyOtpBootSnNonZero,
      qebSnsrTestDnmVerifyOtpTagHdr,
      qebSnsrTestDnmVerifyOtpSectField,
      qebSnsrTestDnmReadSNROtpTag,
      qebSnsrTestDnmReadCalRevOtpTag,
      qebSnsrTestDnmReadProdIdTag,
      qebSnsrTestDnmReadSCMWOFOtpTag,
      qebSnsrTestDnmReadWOFOtpTag,
      qebSnsrTestDnmReadMtInfoOtpTag,
  };
  return type < std::size(kByType) ? kByType[type] : nullptr;
}
