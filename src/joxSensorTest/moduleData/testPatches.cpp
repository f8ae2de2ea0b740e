// Stand-in test patches. Each is a tag that tells the simulator what to be, and zeros up to the real patch's size.
#include "joxSensorTest/common/qebSnsrTestSections.h"
#include "joxSensorTest/executionEngine/qebSnsrTestPatches.h"
#include "scs/moduleData/standInImage.h"

namespace {

enum Role : uint8_t {
  kModuleTest = 1,
  kMemoryTest,
  kOtpDiagnostic,
  kFingerDetectScore,
  kCommandBuffer,
  kOpenShort,
  kPixelUniformity,
  kAfeMatch,
  kAreaOpenShort,
  kAreaPixel,
};

template <uint8_t Id, Role Is, uint8_t FwMinor, qebSnsrTestPatchKind_t Kind, size_t Size>
constexpr auto kImage = scs::standIn::Image<Size>{}.text("QTST").u8(Id).u8(Kind).u8(Is).u8(FwMinor).bytes;

template <uint8_t Id, Role Is, uint8_t FwMinor, size_t XeSize, size_t XpSize = 0>
constexpr qebSnsrTestPatch_t patch(const char* label) {
  qebSnsrTestPatch_t row{Id, {{label, kImage<Id, Is, FwMinor, QEB_SNSR_TEST_PATCH_XE, XeSize>}, {}}};
  if constexpr (XpSize != 0) row.image[1] = {label, kImage<Id, Is, FwMinor, QEB_SNSR_TEST_PATCH_XP, XpSize>};
  return row;
}

// Id, role, firmware minor version, and the sizes of the images.
constexpr qebSnsrTestPatch_t qebSnsrTestPatchList[] = {
    patch<0x06, kModuleTest, 20, 11492>("klt2_6_20_module_test"),
    patch<0x14, kMemoryTest, 20, 868>("klt2_6_20_ram"),
    patch<0x15, kMemoryTest, 20, 692>("klt2_6_20_dcram"),
    patch<0x16, kMemoryTest, 20, 692>("klt2_6_20_dctag"),
    patch<0x17, kMemoryTest, 20, 884>("klt2_6_20_icram"),
    patch<0x18, kMemoryTest, 20, 884>("klt2_6_20_ictag"),
    patch<0x19, kOtpDiagnostic, 20, 1844>("klt2_6_20_otp_diag"),
    patch<0x39, kFingerDetectScore, 20, 11108>("klt2_6_20_finger_detect_score"),
    patch<0x31, kCommandBuffer, 20, 804>("klt2_6_20_cmd_buffer"),
    patch<0x38, kModuleTest, 21, 11268>("klt2_6_21_module_test"),
    patch<0x32, kMemoryTest, 21, 868>("klt2_6_21_ram"),
    patch<0x33, kMemoryTest, 21, 692>("klt2_6_21_dcram"),
    patch<0x34, kMemoryTest, 21, 692>("klt2_6_21_dctag"),
    patch<0x35, kMemoryTest, 21, 884>("klt2_6_21_icram"),
    patch<0x36, kMemoryTest, 21, 884>("klt2_6_21_ictag"),
    patch<0x37, kOtpDiagnostic, 21, 1844>("klt2_6_21_otp_diag"),
    patch<0x1A, kMemoryTest, 7, 868>("dnm_6_07_ram"),
    patch<0x1B, kMemoryTest, 7, 692>("dnm_6_07_dcram"),
    patch<0x1C, kMemoryTest, 7, 692>("dnm_6_07_dctag"),
    patch<0x1D, kMemoryTest, 7, 884>("dnm_6_07_icram"),
    patch<0x1E, kMemoryTest, 7, 884>("dnm_6_07_ictag"),
    patch<0x20, kOtpDiagnostic, 7, 1844>("dnm_6_07_otp_diag"),
    patch<0x1F, kModuleTest, 7, 10452, 10452>("dnm_6_07_module_test"),
    patch<0x4E, kModuleTest, 7, 10452, 10452>("dnm_6_07_module_test_b"),
    patch<0x3D, kMemoryTest, 11, 868>("klt_6_11_ram"),
    patch<0x3E, kMemoryTest, 11, 692>("klt_6_11_dcram"),
    patch<0x3F, kMemoryTest, 11, 692>("klt_6_11_dctag"),
    patch<0x40, kMemoryTest, 11, 884>("klt_6_11_icram"),
    patch<0x41, kMemoryTest, 11, 884>("klt_6_11_ictag"),
    patch<0x43, kOtpDiagnostic, 11, 1844>("klt_6_11_otp_diag"),
    patch<0x42, kModuleTest, 11, 10052, 10260>("klt_6_11_module_test"),
    patch<0x04, kModuleTest, 8, 10260, 11492>("dnm_6_08_module_test"),
    patch<0x23, kMemoryTest, 8, 868>("dnm_6_08_ram"),
    patch<0x24, kMemoryTest, 8, 692>("dnm_6_08_dcram"),
    patch<0x25, kMemoryTest, 8, 692>("dnm_6_08_dctag"),
    patch<0x26, kMemoryTest, 8, 884>("dnm_6_08_icram"),
    patch<0x27, kMemoryTest, 8, 884>("dnm_6_08_ictag"),
    patch<0x28, kOtpDiagnostic, 8, 1844>("dnm_6_08_otp_diag"),
    patch<0x21, kOpenShort, 7, 6564>("dnm_6_07_opsh"),
    patch<0x22, kPixelUniformity, 7, 10692>("dnm_6_07_pxlunf"),
    patch<0x47, kOpenShort, 8, 6084>("dnm_6_08_opsh"),
    patch<0x46, kPixelUniformity, 8, 10692>("dnm_6_08_pxlunf"),
    patch<0x07, kOpenShort, 20, 6692>("klt2_6_20_opsh"),
    patch<0x08, kPixelUniformity, 20, 9684>("klt2_6_20_pxlunf"),
    patch<0x0F, kAfeMatch, 20, 7684>("klt2_6_20_afe_match"),
    patch<0x52, kAreaOpenShort, 0, 15124>("gubrin_8_00_opsh"),
    patch<0x53, kAreaPixel, 0, 22430>("gubrin_8_00_pixel"),
};

}  // namespace

std::span<const qebSnsrTestPatch_t> snsrTest::patchList() { return qebSnsrTestPatchList; }
