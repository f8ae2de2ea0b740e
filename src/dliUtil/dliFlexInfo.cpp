#include "dliUtil/dliFlexInfo.h"

#include <algorithm>
#include <array>

#include "dliUtil/moduleData/dliModuleData.h"
#include "pal/debug/palTrace.h"

using namespace dliUtil;

namespace {

constexpr frameSelParam kSelA{400, 380, 50, 100};
constexpr frameSelParam kSelB{300, 280, 40, 80};
constexpr frameSelParam kSelC{150, 130, 25, 50};
constexpr frameSelParam kSelD{400, 380, 30, 60};
constexpr frameSelParam kSelE{230, 210, 30, 60};
constexpr frameSelParam kSelF{180, 160, 30, 60};
constexpr frameSelParam kSelG{800, 380, 50, 100};

constexpr uint8_t kOneOutput[] = {0x01};
constexpr uint8_t kThreeOutputs[] = {0x01, 0x01, 0x01, 0x00};
constexpr uint8_t kManyOutputs[22] = {0x01, 0x01, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x08};

constexpr wof2Config kWofA{{{265, 1}, {210, 1}, {260, 1}}, kThreeOutputs};
constexpr wof2Config kWofB{{{409, 1}, {249, 1}, {216, 20}}, kManyOutputs};
constexpr wof2Config kWofC{{{0, 0}, {0, 0}, {242, 1}}, kOneOutput};
constexpr wof2Config kWofD{{{0, 0}, {0, 0}, {9, 1}}, kOneOutput};
constexpr wof2Config kWofE{{{0, 0}, {0, 0}, {226, 1}}, kOneOutput};

constexpr uint8_t kLeftRightReceivers[] = {0xC0, 0xFF, 0xFF, 0xFF, 0x03, 0x00};
constexpr uint8_t kWof2Receivers[] = {0x40, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00};
constexpr wof2RxSelConfig kReceiverSelect{0x2A03, sizeof kLeftRightReceivers, sizeof kWof2Receivers,
                                          kLeftRightReceivers, kWof2Receivers};

constexpr qeb_otp_validation_lineIndex kOtpA{16, 36, 56, 76, 96};
constexpr qeb_otp_validation_lineIndex kOtpB{88, 70, 52, 34, 16};
constexpr qeb_otp_validation_lineIndex kOtpC{13, 27, 41, 55, 69};
constexpr qeb_otp_validation_lineIndex kOtpD{4, 18, 28, 38, 51};
constexpr qeb_otp_validation_lineIndex kOtpE{5, 11, 17, 23, 29};
constexpr qeb_otp_validation_lineIndex kOtpF{7, 15, 23, 31, 39};

constexpr dliInterpolateRanges_t kDeadPixelPair{.count = 1, .first = {19}, .last = {20}};

enum Trait : uint32_t {
  kInterpolate = 1 << 0,
  kRxSelect = 1 << 1,
  kTwoStage = 1 << 2,
  kAutoGain = 1 << 3,  // mid-quartile normalisation, and more PGA gain for a faint finger
  kMode = 1 << 4,
  kHpfOpt = 1 << 5,
  kFwDecoded = 1 << 6,
};

// What tells the variants apart; describe() adds what they have in common.
struct Variant {
  uint16_t flexId;
  uint16_t rows;
  uint16_t columns;
  uint16_t lineLength;
  uint16_t rxRepeat;
  uint16_t fingerPresentThresh;
  uint16_t wovarLevel;
  uint32_t calCaps;
  uint16_t layoutOwner;  // 0: no frame layout
  const frameSelParam* frameSelection;
  const wof2Config* wof2;
  const uint32_t* otpLines;
  uint16_t hpfScaleNum;
  uint16_t hpfScaleDen;
  uint32_t traits;
};

// clang-format off
constexpr Variant kVariants[] = {
  {  191, 160, 160, 168, 1,  16, 352, 0x00,  191, {},     &kWofA, {},     1,  1, 0},
  {  193, 160, 160, 176, 1,  16, 352, 0x00,  193, {},     &kWofA, {},     1,  1, kInterpolate},
  {  208, 144, 144, 152, 1,  16, 352, 0x00,  208, {},     {},     {},     1,  1, 0},
  {  202, 144, 144, 152, 1, 250, 352, 0x41,  202, &kSelA, &kWofA, {},     1,  1, 0},
  {  203, 114, 114, 124, 1, 250, 352, 0x00,  203, &kSelB, {},     {},     1,  1, 0},
  {  204,  57, 144, 152, 1, 250, 352, 0x00,  204, &kSelA, {},     {},     1,  1, 0},
  {  211, 144,  50,  60, 1, 250, 352, 0x00,  204, {},     {},     {},     1,  1, 0},
  {  219, 144, 144, 152, 1, 250, 352, 0x41,  219, &kSelA, &kWofA, {},     1,  1, 0},
  {  218, 144, 144, 152, 1, 250, 352, 0x41,  218, &kSelA, &kWofA, {},     1,  1, 0},
  {  221, 140,  57,  68, 4, 250, 352, 0x41,  221, {},     {},     {},     1,  1, 0},
  {  226, 144,  56,  68, 4, 200, 304, 0x00,  226, &kSelC, {},     {},     1,  1, 0},
  {  365, 114, 114, 124, 1, 320, 352, 0x00,  365, {},     &kWofA, {},     1,  1, 0},
  {  367, 114, 114, 124, 6, 320, 256, 0x3F,  367, {},     &kWofB, {},     1,  1, 0},
  {  228, 100, 112, 120, 2, 400,  44, 0xBD,  228, &kSelD, &kWofB, kOtpA, 10, 24, kTwoStage},
  {  237, 112, 112, 120, 2, 400,  10, 0xB5,  237, &kSelD, {},     kOtpB, 10, 15, kTwoStage},
  {  181, 112, 112, 120, 2, 400,  44, 0xBD,  181, &kSelE, &kWofB, kOtpA, 10, 22, kTwoStage},
  { 2181, 112, 112, 120, 2, 400, 256, 0xBD,  181, &kSelD, &kWofB, kOtpA,  1,  2, kTwoStage},
  { 4181, 112, 112, 120, 2, 400, 256, 0xBD,  181, &kSelD, &kWofB, kOtpA,  1,  2, kTwoStage},
  {  179,  84,  85,  96, 2, 120, 108, 0xBD,  179, &kSelE, &kWofB, kOtpC, 10, 21, kTwoStage | kAutoGain | kHpfOpt},
  { 5179,  84,  84,  92, 2,  60, 108, 0xBD, 5179, &kSelE, &kWofB, kOtpC, 10, 27,
   kTwoStage | kAutoGain | kMode | kHpfOpt},
  { 2225,  78,  78,  88, 2, 400, 256, 0xBD, 2225, &kSelD, &kWofB, kOtpC, 10, 32, kTwoStage},
  {  225,  78,  78,  88, 2, 400, 256, 0xBD, 2225, &kSelD, &kWofB, kOtpC, 10, 20, kTwoStage},
  {  234,  84,  84,  92, 1, 400, 108, 0xBD,  234, &kSelF, &kWofB, kOtpC, 10, 24, kTwoStage | kHpfOpt},
  {  404,  84, 114, 124, 3,  16, 352, 0x00,  404, {},     &kWofA, {},     1,  1, 0},
  { 2278,  56, 140, 148, 4, 400, 352, 0x00, 2278, {},     &kWofA, {},     1,  1, 0},
  { 3278,  56, 140, 148, 4, 400, 352, 0x02, 2278, {},     &kWofA, {},     1,  1, 0},
  {  272,  56, 140, 156, 4, 400, 272, 0x02,  272, {},     &kWofA, {},     1,  1, 0},
  {  278,  56, 144, 160, 1, 400, 512, 0x81,  278, {},     {},     kOtpD, 10,  8, 0},
  {  294,  56, 144, 160, 2, 400, 272, 0x89,  294, {},     &kWofC, kOtpD, 10,  8, 0},
  {  279,  56, 144, 160, 4, 400, 272, 0x81,  279, {},     &kWofA, kOtpD, 10,  8, 0},
  {  253, 113, 113, 124, 4, 400, 272, 0x41,  253, {},     &kWofA, {},     1,  1, 0},
  {  291,  56, 144, 160, 4, 400, 320, 0x41,  291, {},     &kWofD, kOtpD, 10,  3, kRxSelect},
  { 2291,  56, 144, 160, 1, 600, 302, 0x81,  291, &kSelA, &kWofD, kOtpD, 10,  3, kRxSelect},
  { 2294,  56, 144, 160, 1, 600, 302, 0x89,  291, &kSelA, &kWofD, kOtpD, 10,  4, kRxSelect},
  {  289,  56, 144, 160, 2, 150, 272, 0x89,  289, &kSelA, &kWofC, kOtpD, 10,  4, kRxSelect},
  { 2891,  56, 144, 160, 2, 150, 272, 0x89,  289, &kSelA, &kWofC, kOtpD, 10,  4, kRxSelect},
  {  304,  40, 144, 160, 2, 400, 272, 0x89,  304, &kSelA, &kWofE, kOtpE, 10,  8, kFwDecoded},
  {  380,  52, 128, 144, 1, 400, 272, 0x89,  380, &kSelA, &kWofC, kOtpF, 10,  8, kTwoStage | kHpfOpt | kFwDecoded},
  { 3042,  40, 144, 160, 2, 400, 272, 0x89, 3042, &kSelA, &kWofE, kOtpE, 10,  8, kFwDecoded},
  { 3041,  40, 144, 160, 2, 400, 272, 0x89, 3042, &kSelA, &kWofE, kOtpE, 10,  8, kFwDecoded},
  { 1304,  40, 144, 160, 2, 400, 272, 0x89, 3042, &kSelA, &kWofE, kOtpE, 10,  8, kFwDecoded},
  {20279,   1, 144, 216, 1, 400, 352, 0x00,    0, {},     {},     {},     1,  1, 0},
  {  280,   1, 144, 216, 1, 400, 352, 0x00,    0, {},     {},     {},     1,  1, 0},
  {  377,  56, 144, 152, 3,  16, 352, 0x00,  377, {},     &kWofA, {},     1,  1, 0},
  {    1,   0,   0, 144, 4, 400, 320, 0x00,    0, &kSelG, {},     {},    10,  3, 0},
};
// clang-format on

constexpr const Layout& layoutOf(uint16_t owner) {
  return gLayouts.frames[std::ranges::find(kLayoutOwners, owner) - kLayoutOwners.begin()];
}

constexpr void addLayouts(const Variant& variant, dliFlexInfo_t& info) {
  if (variant.rows == 1) {
    info.swipeParam = 40;
    info.lineSpacing = 560;
    info.secondaryPixels = kSwipeSecondaryPixels;
    info.pPriPixelLayout = gLayouts.swipe.PriPixelLayout;
    info.pSecPixelLayout = gLayouts.swipe.SecPixelLayout;
    info.pSecToPriMap = gLayouts.swipe.SecToPriMap;
  } else if (variant.layoutOwner != 0) {
    info.pPriPixelLayout = layoutOf(variant.layoutOwner).PriPixelLayout;
    // 5179 is 179 with one column fewer.
    info.pReceiverLayout = layoutOf(variant.layoutOwner == 5179 ? 179 : variant.layoutOwner).ReceiverLayout;
  }
}

constexpr dliFlexInfo_t describe(const Variant& variant) {
  const auto has = [&](Trait trait) -> uint16_t { return (variant.traits & trait) != 0 ? 1 : 0; };
  dliFlexInfo_t info{
      .flexId = variant.flexId,
      .unpackedLineLength = variant.lineLength,
      .lineSpacing = 400,
      .pitchX = 70,
      .pitchY = 70,
      .resolutionX = 333,
      .resolutionY = 333,
      .rows = variant.rows,
      .rxRepeat = variant.rxRepeat,
      .fingerPresentThresh = variant.fingerPresentThresh,
      .wovarLevelLow = variant.wovarLevel,
      .wovarLevelHigh = static_cast<uint16_t>(variant.wovarLevel + 100),
      .calCaps = variant.calCaps,
      .aux1 = 1,
      .aux2 = 1,
      .lineFormat = DLI_LINE_FORMAT_PELLORY,
      .columns = variant.columns,
      .aux4 = 1,
      .pInterpolRanges = has(kInterpolate) ? &kDeadPixelPair : nullptr,
      .pWof2Config = variant.wof2,
      .pFrameSelParam = variant.frameSelection,
      .pWof2RxSelConfig = has(kRxSelect) ? &kReceiverSelect : nullptr,
      .hpfScaleNum = variant.hpfScaleNum,
      .hpfScaleDen = variant.hpfScaleDen,
      .pOtpValidationLineIndex = variant.otpLines,
      .twoStageHpfCal = has(kTwoStage),
      .midQuartileNormalize = has(kAutoGain),
      .pgaGainVarianceThresh = static_cast<uint16_t>(32 * has(kAutoGain)),
      .imagerModeFlag = has(kMode),
      .hpfCalOption = has(kHpfOpt),
      .fwDecodedBaseline = has(kFwDecoded),
  };
  addLayouts(variant, info);
  return info;
}

constexpr auto describeAll() {
  std::array<dliFlexInfo_t, std::size(kVariants)> table{};
  for (size_t i = 0; i < table.size(); ++i) table[i] = describe(kVariants[i]);
  return table;
}

constexpr auto gFlexInfo = describeAll();

}  // namespace

const dliFlexInfo_t* dliFindFlexInfo(uint32_t flexId) {
  for (const dliFlexInfo_t& info : gFlexInfo) {
    if (info.flexId == flexId) return &info;
  }
  pal::Log{pal::kSystemGeneral}.error("No information about specified flex id (%d).\n", flexId);
  return nullptr;
}
