// What is looked for in each variant's OTP. A check's first number is the index of its first result value.
#include "joxSensorTest/common/setups/chipSetups.h"
#include "joxSensorTest/common/setups/testPatchIds.h"

namespace snsrTest::setups {
namespace {

using Check = qebSnsrTestOtpCheck_t;
using Setup = qebSnsrTestOtpSetup_t;
using TagSpec = qebSnsrTestOtpTagSpec_t;

constexpr uint8_t kBothChains = Check::kSearchForward | Check::kSearchReverse;

template <uint8_t Area, uint8_t Word, uint8_t Shift, uint32_t Mask>
constexpr auto kBootFieldData = [] {
  std::array<uint8_t, 6> data{};
  pal::ByteWriter{data}.u8(Area << 7 | Word).u8(Shift).u32(Mask);
  return data;
}();

template <uint32_t Id>
constexpr auto kExtendedTagData = [] {
  std::array<uint8_t, sizeof(TagSpec)> data{};
  pal::ByteWriter{data}
      .u8(TagSpec::kRequireValid | TagSpec::kCompareExtendedId)
      .u8(QEB_SNSR_TEST_TAG_EXTENDED)
      .u16(0)
      .u32(Id);
  return data;
}();

template <uint8_t Area, uint8_t Word, uint8_t Shift, uint32_t Mask>
constexpr Check bootField(uint16_t index) {
  const auto& data = kBootFieldData<Area, Word, Shift, Mask>;
  return {index, QEB_SNSR_TEST_OTP_VERIFY_BOOT_FIELD, 0, static_cast<uint16_t>(data.size()), data};
}

template <uint32_t Id>
constexpr Check tagExists(uint16_t index) {
  return {index, QEB_SNSR_TEST_OTP_VERIFY_TAG_HDR, kBothChains, sizeof(TagSpec), kExtendedTagData<Id>};
}

constexpr Check readTag(uint16_t index, qebSnsrTestOtpCheckType_t type, pal::Bytes printedSpec = {}) {
  return {index, type, kBothChains, static_cast<uint16_t>(printedSpec.empty() ? 0 : 2), printedSpec};
}

// Every chip has the first kCommonChecks; the rest are for the Kelto chips.
constexpr uint8_t kCommonChecks = 15;
constexpr Check kChecks[] = {
    bootField<0, 4, 0, 0x3FF>(7),  // oscillator trims
    bootField<0, 4, 12, 0x3F>(8),
    bootField<0, 4, 20, 0x7>(9),
    bootField<0, 4, 23, 0x1F>(10),
    bootField<0, 4, 28, 0xF>(11),  // which of them are valid
    {12, QEB_SNSR_TEST_OTP_VERIFY_SN_NON_ZERO, 0, 0, {}},
    tagExists<QEB_SNSR_TEST_EXT_TAG_LNA_OFFSET>(13),
    tagExists<QEB_SNSR_TEST_EXT_TAG_PGA_OFFSET>(14),
    readTag(15, QEB_SNSR_TEST_OTP_READ_SNR),
    readTag(19, QEB_SNSR_TEST_OTP_READ_CAL_REV),
    bootField<0, 12, 27, 0x1>(30),  // production bit
    readTag(33, QEB_SNSR_TEST_OTP_READ_PROD_ID, kExtendedTagData<QEB_SNSR_TEST_EXT_TAG_PRODUCT_ID>),
    readTag(35, QEB_SNSR_TEST_OTP_READ_SCM_WOF),
    readTag(40, QEB_SNSR_TEST_OTP_READ_WOF),
    readTag(45, QEB_SNSR_TEST_OTP_READ_MT_INFO, kExtendedTagData<QEB_SNSR_TEST_EXT_TAG_MT_INFO>),

    bootField<1, 12, 16, 0xFF>(3),  // the status of the earlier test stations, whole and one by one
    bootField<1, 12, 16, 0x3>(4),
    bootField<1, 12, 20, 0x3>(5),
    bootField<1, 12, 22, 0x3>(6),
    tagExists<QEB_SNSR_TEST_EXT_TAG_TEMPERATURE>(24),
    tagExists<QEB_SNSR_TEST_EXT_TAG_WOF_CAL_TOP>(25),
    tagExists<QEB_SNSR_TEST_EXT_TAG_HPF_BASELINE>(26),
    bootField<0, 12, 14, 0x1>(27),  // register check bit
};
constexpr uint8_t kKeltoChecks = std::size(kChecks);

constexpr Setup otp(const char* name, uint32_t patchId, uint8_t checkCount, uint32_t moreFlags = 0) {
  return {.hdr = {QEB_SNSR_TEST_OTP_TYPE, 2, name},
          .flags = Setup::kUsePatch | Setup::kReadBoot0 | Setup::kReadSector0 | Setup::kReadBoot1 |
                   Setup::kReadSector1 | Setup::kReadHpfBaselineTag | Setup::kReadLnaOffsetTag | moreFlags,
          .patchId = patchId,
          .patchType = QEB_SNSR_TEST_PATCH_AUTO,
          .checkCount = checkCount,
          .pChecks = kChecks};
}

}  // namespace

constinit const Setup kOtp181 = otp("dnm_181_Otp", patches::kModuleTest607, kCommonChecks);
constinit const Setup kOtp219 = otp("dnm_219_Otp", patches::kModuleTest607, kCommonChecks, Setup::kReadPgaOffsetTag);
constinit const Setup kOtp289 = otp("klt2_289_Otp", patches::kModuleTest620, kKeltoChecks);
constinit const Setup kOtp294 = otp("klt_294_prov_Otp", patches::kModuleTest611, kKeltoChecks,
                                    Setup::kReadPgaOffsetTag | Setup::kVerifyBchTag | Setup::kVerifyQcekIvTag);

}  // namespace snsrTest::setups
