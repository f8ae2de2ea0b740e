// The area sensor's tests, which run in its boot loader. A setup that loads no patch uses the one before it.
#include <string_view>

#include "joxSensorTest/common/setups/chipSetups.h"
#include "joxSensorTest/common/setups/testPatchIds.h"

namespace snsrTest::setups {
namespace {

using Setup = qebSnsrTestBldrAtePatchSetup_t;

enum TestCode : uint8_t {
  kOpenShort = 0x08,
  kNoStimCal = 0x09,
  kStimStatus = 0x0A,
  kStimBubble = 0x0B,
  kNoStim = 0x0F,
  kAverageFrame = 0x10,
  kRangeFrame = 0x18,
  kStim = 0x1C,
  kDebugData = 0x22,
};

// The command byte, then the code and its arguments as words.
template <uint8_t... Words>
constexpr auto kCommand = [] {
  std::array<uint8_t, 1 + 4 * sizeof...(Words)> bytes{};
  pal::ByteWriter out{bytes};
  out.u8(kPatchRun);
  (out.u32(Words), ...);
  return bytes;
}();

constexpr uint32_t kRunReplySize = 8;
constexpr uint32_t kFrameReplySize = 12 + 56 * 144 * 2;
constexpr uint32_t kPixelDebugSize = 3664;

constexpr uint32_t kRunAndDebug = Setup::kRunPatch | Setup::kReadDebugData | Setup::kParseDebugData;
constexpr uint32_t kStartPatch = Setup::kEnterBootLoader | Setup::kLoadPatch;
constexpr uint32_t kBothFrames = Setup::kReadFrame1 | Setup::kLogFrame1 | Setup::kReadFrame2 | Setup::kLogFrame2;

constexpr Setup pixelTest(const char* name, uint32_t flags, pal::Bytes run, pal::Bytes debug, uint32_t debugSize) {
  return {.hdr = {QEB_SNSR_TEST_BLDR_ATE_PATCH_TYPE, 1, name},
          .flags = kRunAndDebug | flags,
          .reserved = kInSystemLimitSet,
          .debugKind = 2,
          .checkCount = 0,
          .pChecks = nullptr,
          .patchId = patches::kPixelGubrin,
          .decodeTable = {},
          .run = {run, kRunReplySize, nullptr},
          .runWaitMs = 100,
          .frame1 = {kCommand<kAverageFrame>, kFrameReplySize, "Pxl_Ave_Frame"},
          .frame2 = {kCommand<kRangeFrame>, kFrameReplySize, "Pxl_Range_Frame"},
          .debug = {debug, debugSize, nullptr}};
}

constexpr uint32_t kWholeWord = qebSnsrTestPatchCheck_t::kWholeWord;
constexpr qebSnsrTestPatchCheck_t kNoStimCalChecks[] = {
    {0, 0x1, 0},         {0, 0, 0},           {0, 0, 0},           {0, 0, 0},
    {25, kWholeWord, 0}, {25, kWholeWord, 0}, {27, kWholeWord, 0}, {27, kWholeWord, 0},
    {27, kWholeWord, 0}, {39, kWholeWord, 0}, {0, kWholeWord, 0},  {0, kWholeWord, 0},
};

// How the opens/shorts patch lays out its debug data. An entry is {kind, selection bits, u16 length, payload}.
constexpr auto kOpenShortDecodeTable = [] {
  enum Kind : uint8_t { kLocation = 1, kPassBit = 2, kFailBit = 3, kParameter = 4, kStatusWord = 8 };
  constexpr uint8_t kSelection = 0xF3;
  std::array<uint8_t, 80> table{};
  pal::ByteWriter out{table};
  const auto entry = [&](Kind kind, std::initializer_list<uint8_t> numbers, std::string_view name = {}) {
    out.u8(kind).u8(kSelection).u16(numbers.size() + (name.empty() ? 0 : name.size() + 1));
    for (const uint8_t number : numbers) out.u8(number);
    for (const char letter : name) out.u8(letter);
    if (!name.empty()) out.u8(0);
  };
  entry(kLocation, {4, 0, 8, 0, 56, 144});  // status words, parameters, columns, rows
  entry(kStatusWord, {0, 0}, "FwRply");
  entry(kPassBit, {0}, "Pass");
  entry(kFailBit, {1}, "Fail");
  entry(kFailBit, {2}, "Internal Error");
  entry(kParameter, {5, 0, 1}, "Limit Set");
  return table;
}();

}  // namespace

constinit const Setup kOpenShortGubrin = [] {
  Setup setup = pixelTest("opShPatch_gubrin", kStartPatch | Setup::kExitBootLoader,
                          kCommand<kOpenShort, kInSystemLimitSet>, kCommand<kDebugData>, 1392);
  setup.patchId = patches::kOpenShortGubrin;
  setup.decodeTable = kOpenShortDecodeTable;
  return setup;
}();

constinit const Setup kNoStimCalGubrin = [] {
  Setup setup = pixelTest("pixelPatch_NoStimCal_gubrin", kStartPatch, kCommand<kNoStimCal>, kCommand<kDebugData>,
                          kPixelDebugSize);
  setup.checkCount = std::size(kNoStimCalChecks);
  setup.pChecks = kNoStimCalChecks;
  return setup;
}();

constinit const Setup kNoStimGubrin =
    pixelTest("pixelPatch_NoStim_gubrin", kBothFrames, kCommand<kNoStim>, kCommand<kDebugData>, 3670);

constinit const Setup kStimGubrin = pixelTest("pixelPatch_Stim", kBothFrames | Setup::kKeepFrame1 | Setup::kKeepFrame2,
                                              kCommand<kStim>, kCommand<kStimStatus>, kRunReplySize);

constinit const Setup kStimBubbleGubrin =
    pixelTest("pixelPatch_StimBubble_gubrin", 0, kCommand<kStimBubble>, kCommand<kDebugData>, kPixelDebugSize);

}  // namespace snsrTest::setups
