// The limits of the setups in chipSetups.h.
#pragma once

#include "joxSensorTest/common/crc16.h"
#include "joxSensorTest/common/setups/chipSetups.h"
#include "joxSensorTest/common/setups/limitRules.h"

namespace snsrTest::limits {

// ---- Housekeeping

inline constexpr auto kClearCtx =
    numbered(22000, std::array{equal("Clear Result", 0, QEB_SNSR_TEST_BIN_INTERNAL), ignored(), ignored()});
inline constexpr auto kCtxValue =
    numbered(22050, std::array{equal("Call Result", 0, QEB_SNSR_TEST_BIN_INTERNAL),
                               equal("Context Test Value", 0, QEB_SNSR_TEST_BIN_CTX_VALUE), ignored()});
inline constexpr auto kResetCtxValue =
    numbered(22100, std::array{equal("Call Result", 0, QEB_SNSR_TEST_BIN_INTERNAL), ignored(), ignored()});
inline constexpr auto kSensorInfo = numbered(22150, std::array{data("Call Result"), ignored(), ignored()});
inline constexpr auto kSwBaseline =
    numbered(22200, std::array{equal("sw get baseline info_result", 0, QEB_SNSR_TEST_BIN_SW_BASELINE),
                               equal("test software baseline valid (1=Valid)", 1, QEB_SNSR_TEST_BIN_SW_BASELINE),
                               data("check sw baseline status")});

// ---- Identity

struct Variant {
  static constexpr int32_t kAny = -1;

  int32_t flexId;
  int32_t fwMajor;
  int32_t fwMinor;
  int32_t hasFlash = kAny;
  int32_t security = kAny;
  int32_t fwPatch = 0;  // these two are only shown
  int32_t siliconVersion = 0;
};

constexpr auto sensorType(const Variant& variant) {
  constexpr int32_t kSpi = 2;
  const auto is = [](const char* name, int32_t value, Bin bin = QEB_SNSR_TEST_BIN_SENSOR_TYPE) {
    return value != Variant::kAny ? equal(name, value, bin) : relaxed(equal(name, 0, bin));
  };
  return section(
      100, std::array{
               is("Flex ID", variant.flexId),
               is("Interface Type", kSpi),
               is("VID", Variant::kAny),
               is("PID", Variant::kAny),
               relaxed(is("Firmware Build Number", 0), JOX_LIMIT_IGNORE),
               is("Firmware Major Version Number", variant.fwMajor),
               is("Firmware Minor Version Number", variant.fwMinor),
               relaxed(is("Firmware Patch", variant.fwPatch)),
               is("Firmware Extension Major", Variant::kAny),
               is("Firmware Extension Minor", Variant::kAny),
               relaxed(is("Silicon Version", variant.siliconVersion)),
               is("Touch Sensor (1=Yes)", 1),
               is("Has Flash (1=Yes) ", variant.hasFlash),
               is("Security (1=Prov) (2=Owned) ", variant.security, QEB_SNSR_TEST_BIN_SECURITY),
               relaxed(is("Serial Number Programmed (1=Yes)", 1, QEB_SNSR_TEST_BIN_SERIAL_NUMBER), JOX_LIMIT_IGNORE),
           });
}

inline constexpr auto kSnsrType181 =
    sensorType({.flexId = 181, .fwMajor = 6, .fwMinor = 7, .hasFlash = 0, .fwPatch = 1, .siliconVersion = 6});
inline constexpr auto kSnsrType219 = sensorType({.flexId = 219, .fwMajor = 6, .fwMinor = 7});
inline constexpr auto kSnsrType289 = sensorType({.flexId = 289, .fwMajor = 6, .fwMinor = 20});
inline constexpr auto kSnsrType294 = sensorType({.flexId = Variant::kAny, .fwMajor = 6, .fwMinor = 11, .security = 1});
inline constexpr auto kSnsrTypeGubrin = sensorType({.flexId = Variant::kAny, .fwMajor = 8, .fwMinor = 0});

constexpr auto layerIds(const setups::LayerIds& ids) {
  constexpr const char* kNames[] = {
      "Layer 0 ID (Cont)",   "Layer 1 ID (Metal1)",  "Layer 2 ID (Via12)",  "Layer 3 ID (Metal2)",
      "Layer 4 ID (Via23)",  "Layer 5 ID (Metal3)",  "Layer 6 ID (Via34)",  "Layer 7 ID (Metal4)",
      "Layer 8 ID (Via45)",  "Layer 9 ID (Metal5)",  "Layer 10 ID (Via56)", "Layer 11 ID (Metal6)",
      "Layer 12 ID (Via67)", "Layer 13 ID (Metal7)", "Layer 14 ID (RV)",    "Layer 15 ID (AP)"};
  std::array<Limit, std::size(kNames)> layers{};
  Crc16 crc;
  for (size_t layer = 0; layer < layers.size(); ++layer) {
    layers[layer] = equal(kNames[layer], static_cast<int32_t>(ids[layer]), QEB_SNSR_TEST_BIN_LAYER_ID);
    crc.u32(ids[layer]);
  }
  return section(1000, std::array{equal("Layer ID Checksum", crc.value(), QEB_SNSR_TEST_BIN_LAYER_ID)}, layers);
}

inline constexpr auto kLayIdDunmorrow = layerIds(setups::kDunmorrowLayerIds);
inline constexpr auto kLayIdKelto2 = layerIds(setups::kKelto2LayerIds);

inline constexpr auto kCustId =
    section(3000, std::array{equal("GETCUSTID cmd fw status", 0, QEB_SNSR_TEST_BIN_CUST_ID),
                             data("Matched Validate CustID Tag: custid"),
                             notZero("Matched Validate CustID Tag: projid", QEB_SNSR_TEST_BIN_CUST_ID)});

// ---- OTP

// A finger must move the wake-on-finger reading by enough to be told from drift.
constexpr auto wakeOnFinger(const char* found, const char* without, const char* with, const char* gain,
                            const char* delta) {
  constexpr Bin kBin = QEB_SNSR_TEST_BIN_OTP_DATA;
  return std::array{equal(found, 1, kBin), notZero(without, kBin), data(with), notZero(gain, kBin),
                    atLeast(delta, 13, kBin)};
}

enum class OtpContents { kDunmorrow, kKelto, kKeltoProvisioned };

constexpr auto otp(OtpContents contents) {
  constexpr Bin kBoot = QEB_SNSR_TEST_BIN_OTP_BOOT_FIELD;
  constexpr Bin kData = QEB_SNSR_TEST_BIN_OTP_DATA;
  const bool kelto = contents != OtpContents::kDunmorrow;
  const bool provisioned = contents == OtpContents::kKeltoProvisioned;
  return section(2000,
                 std::array{
                     onlyIf(kelto, data("Custom Test Status Byte")),
                     onlyIf(kelto, data("BGA Test Status (1=Run 3=Pass)")),
                     onlyIf(kelto, data("MT Test Status (1=Run 3=Pass)")),
                     onlyIf(kelto, data("RMT Test Status (1=Run 3=Pass)")),
                     data("Si Osc Freq Setting"),
                     data("Si Osc Temp Comp"),
                     data("HV Osc Bias"),
                     data("HV Osc Freq"),
                     within("Boot 0 Check Trim Valid Bits", 3, 15, kBoot),
                     equal("SN non-zero (0=No)(1=Yes)", 1, kBoot),
                     equal("LNA Offset Cal Tag (1=Found)", 1, kData),
                     data("PGA Offset Cal Tag(1=Found)"),
                     data("SNR Tag Found (1=Found)"),
                     data("SNR (Module Test)"),
                     data("SNR Signal"),
                     data("SNR Noise"),
                     data("Cal Rev Tag Found"),
                     data("Cal Rev FlexId"),
                     data("Cal Rev Config Version"),
                     data("Cal Rev Cal Version"),
                     ignored("WOF Rev1 Cal Tag Data(1=Found)"),
                     onlyIf(kelto, equal("Rev1 Temp Tag Data(1=Found)", 1, kData)),
                     onlyIf(kelto, data("WOF Rev1 Cal Top Tag Data(1=Found)")),
                     onlyIf(kelto, equal("HPF Baseline Cal Tag Data(1=Found)", 1, kData)),
                     onlyIf(kelto, data("Verify Reg Check Bit")),
                     ignored("Final Patch 2(1=Found)"),
                     ignored("Final Patch 1(1=Found)"),
                     onlyIf(provisioned, equal("Read Production Bit State", 1, kBoot)),
                     onlyIf(provisioned, equal("QCEK_IV Tag exist check (Found = 1)", 1, kBoot)),
                     onlyIf(provisioned, equal("BCH Tag exist check (Found = 1)", 1, kBoot)),
                     data("CustId"),
                     data("ProjId"),
                 },
                 wakeOnFinger("SCM WOF Tag Found (1=Found)", "SCM WOF Threshold without stimulus",
                              "SCM WOF Threshold with stimulus", "SCM WOF Gain", "SCM WOF Threshold Delta"),
                 wakeOnFinger("WOF Tag Found (1=Found)", "WOF Threshold without stimulus",
                              "WOF Threshold with stimulus", "WOF Gain", "WOF Threshold Delta"),
                 std::array{data("MT Info Patch Found"), data("MT SW revision"), data("MT Config revision")});
}

inline constexpr auto kOtpDunmorrow = otp(OtpContents::kDunmorrow);
inline constexpr auto kOtpKelto = otp(OtpContents::kKelto);
inline constexpr auto kOtpKeltoProvisioned = otp(OtpContents::kKeltoProvisioned);

// ---- Memories

constexpr auto memoryTest(uint32_t firstTestNo, const char* failPointer) {
  return section(firstTestNo, std::array{equal(failPointer, 0, QEB_SNSR_TEST_BIN_RAM), data("Expected RAM Value"),
                                         data("Actual RAM Value")});
}

inline constexpr auto kRam = memoryTest(13000, "RAM Test Fail Pointer (0=Pass)");
inline constexpr auto kDcram = memoryTest(13100, "DCRAM Test Fail Pointer (0=Pass)");
inline constexpr auto kDctag = memoryTest(13200, "DCTAG Test Fail Pointer (0=Pass)");
inline constexpr auto kIcram = memoryTest(13300, "ICRAM Test Fail Pointer (0=Pass)");
inline constexpr auto kIctag = memoryTest(13400, "ICTAG Test Fail Pointer (0=Pass)");
inline constexpr auto kRomChcksum =
    section(13500, std::array{equal("ROM Checksum Result", 0, QEB_SNSR_TEST_BIN_ROM_CHECKSUM)});
inline constexpr auto kOtpDiag =
    section(13600, std::array{ignored("Not Used"), equal("Fw Reply Status", 0, QEB_SNSR_TEST_BIN_OTP_DIAGNOSTIC),
                              equal("Fail Count", 0, QEB_SNSR_TEST_BIN_OTP_DIAGNOSTIC), data("Tests Run (View as Hex)"),
                              data("Tests Failed (View as Hex)")});

// ---- Measurements inside the sensor, which the patch judges itself

constexpr auto patchVerdict(const char* statusWord, Bin bin) {
  return std::array{data(statusWord), equal("Pass Status (1=Pass)", 1, bin), equal("Fail Status (1=Fail)", 0, bin)};
}

inline constexpr auto kOpenShort =
    section(4000, patchVerdict("Patch Status Word", QEB_SNSR_TEST_BIN_OPEN_SHORT),
            std::array{data("PATCH_ID (param0)"), data("Tx Av Level (param1)"), data("Tx_AVG_DELTA (param2)"),
                       data("Tx Max Delta1 (param3)"), data("Tx Max Delta2 (param4)")});
inline constexpr auto kAfeMatch =
    section(4500, patchVerdict("AFE Match Patch Status Word", QEB_SNSR_TEST_BIN_AFE_MATCH),
            std::array{data("LNA DOFF Status (0=Ok)"), data("AFE Ratio Status (0=Ok)"), data("Left Total (param10)"),
                       data("Right Total (param11)"), data("Ratio (param13)")});
inline constexpr auto kPxlUniformPatch = section(
    5000, patchVerdict("Patch Status Word", QEB_SNSR_TEST_BIN_UNIFORMITY_PATCH),
    std::array{data("Min Pxl Value (param0)"), data("Max Pxl Value (param1)"), data("Max Pos Delta Value (param2)"),
               data("Max Pos Rx Tx (param3)"), data("Max Neg Delta Value (param4)")});

constexpr auto bootLoaderRun(Bin bin) {
  return std::array{equal("patch run fw status", 0, QEB_SNSR_TEST_BIN_INTERNAL), equal("patch run status", 1, bin)};
}

inline constexpr auto kOpenShortGubrin = section(14000, bootLoaderRun(QEB_SNSR_TEST_BIN_OPEN_SHORT));
// The checks read single bytes of the reply, the first of them its status: they cannot be judged.
inline constexpr auto kNoStimCalGubrin =
    section(14100, bootLoaderRun(QEB_SNSR_TEST_BIN_PIXEL_PATCH),
            std::array{data("Pass"), data("Finger Detect Score"), data("Ratio (param13)"),
                       data("RAM Test Fail Pointer (0=Pass)"), data("Max Qnty High (Pegged) Fails in Row"),
                       data("Max Qnty Low (Floor) Fails in Row"), data("Max Qnty High (Pegged) Fails in Column"),
                       data("Max Qnty Consecutive High (Pegged) Fails in Column"),
                       data("Max Qnty Consecutive High (Floor) Fails in Column"), data("Total Qnty Failing Pxls"),
                       data("Minimum Delta Value"), data("Maximum Delta Value")});
inline constexpr auto kNoStimGubrin = section(14300, bootLoaderRun(QEB_SNSR_TEST_BIN_PIXEL_PATCH));
inline constexpr auto kStimGubrin = section(14400, bootLoaderRun(QEB_SNSR_TEST_BIN_PIXEL_RESPONSE));
inline constexpr auto kStimBubbleGubrin = section(14500, bootLoaderRun(QEB_SNSR_TEST_BIN_PIXEL_RESPONSE));

}  // namespace snsrTest::limits
