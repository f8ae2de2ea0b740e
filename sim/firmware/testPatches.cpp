/*
 * Stands in for the test programs that a host downloads into the sensor, answering from the unit's
 * configured defects and a few simulated levels. loadTestPatch checks an image's header and either
 * answers at once or makes the patch resident in RAM. dispatchToTestPatch then picks a handler
 * from kPatchCommands by the resident role and the first byte of the request. Handlers share the
 * resident TestPatch: measuring commands write to it and fetching commands read from it, so the
 * order is download, measure, fetch. The next accepted download wipes that state.
 */
#include "sim/firmware/testPatches.h"

#include "sim/firmware/firmware.h"

namespace sim {
namespace {

// Bits of the status word with which every measurement begins.
constexpr uint32_t kPassed = 1;
constexpr uint32_t kFailed = 2;

const Defects& defectsOf(const Firmware& firmware) { return firmware.hardware.faults.defects; }
TestPatch& residentIn(Firmware& firmware) { return firmware.ram().patch.test; }

// ---- Patches that run on receipt

Reply testMemory(const Defects& defects) {
  constexpr uint32_t kPattern = 0x55AA55AA;
  // The pattern ends in a zero bit, so setting bit 0 is sure to change it: 0x55AA55AA is reported
  // as 0x55AA55AB. Without a stuck address the two words are equal.
  const uint32_t found = defects.stuckRamAddress ? kPattern | 1 : kPattern;
  return Writer{}.u32(defects.stuckRamAddress.value_or(0)).u32(kPattern).u32(found).take();
}

Reply diagnoseOtp(const Defects& defects) {
  constexpr uint32_t kAllTests = 0x7;
  constexpr uint32_t kMarginTest = 0x2;
  constexpr uint16_t kMaxRecords = 10;
  constexpr size_t kRecordSize = 16;

  Writer out;
  out.u16(defects.weakOtpCells).u32(kAllTests).u32(defects.weakOtpCells != 0 ? kMarginTest : 0);
  // Taken after the header is written, so the reply has the same length however many records
  // follow. With 12 weak cells the header still says 12, but only 10 records are listed.
  const size_t end = out.size() + kMaxRecords * kRecordSize;
  for (uint32_t cell = 0; cell < std::min(defects.weakOtpCells, kMaxRecords); ++cell) {
    out.u32(kMarginTest).u32(0x100 + 4 * cell).u32(1).u32(0);
  }
  return out.padTo(end).take();
}

// ---- The module-test patch

Reply checkRom(Firmware& firmware, Reader& in) {
  // Length of the checksum for each method, which is the low four bits of the request's byte.
  // Methods 4 to 15 have no entry and are refused before the table is read.
  constexpr size_t kSizeByMethod[] = {4, 4, 32, 20};
  const size_t method = in.u8() & 0xF;
  if (!in.done() || method >= std::size(kSizeByMethod)) return kBadParameter;
  if (defectsOf(firmware).badRom) return kBadCrc;
  return Writer{}.u32(scramble(firmware.hardware.model.build)).padTo(kSizeByMethod[method]).take();
}

Reply readOtpArea(Firmware& firmware, Reader& in) {
  const uint8_t index = in.u8();
  const uint8_t isBoot = in.u8();
  if (!in.done() || index > 1 || isBoot > 1) return kBadParameter;

  const Hardware& hardware = firmware.hardware;
  const View serialNumber = defectsOf(firmware).blankSerialNumber ? View{} : hardware.serialNumber;
  const Bytes both = isBoot != 0 ? bootAreas(hardware.model, serialNumber) : sectorArea(hardware.otp);
  // The two areas lie back to back with equal lengths, so index 0 takes the first half and index 1
  // the second. The limit on index above keeps the subspan inside the buffer.
  const size_t size = both.size() / 2;
  return Writer{}.u16(size).bytes(View{both}.subspan(index * size, size)).take();
}

// ---- Patches that measure when they are told to

Reply measure(Firmware& firmware, Reader& in) {
  if (!in.done()) return kBadParameter;
  // Nothing is evaluated yet. fetchResults looks at the defects when it is called, so a fault that
  // is set between the two commands still counts.
  residentIn(firmware).hasRun = true;
  return kOk;
}

// Figures that go with the verdict. They are made up, not taken from the pixel array.
std::array<uint32_t, 5> parametersOf(uint32_t patchId, bool Defects::*finds, bool found) {
  // The member pointer serves as the key that tells the tests apart. For mismatched front ends
  // delta gives {0, 1, 190, 100, 190} with the defect and {0, 0, 106, 100, 106} without it.
  const uint32_t delta = found ? 90 : 6;
  if (finds == &Defects::mismatchedFrontEnds)
    return {0, found, 100 + delta, 100, 100 + delta};  // statuses, sides, ratio
  if (finds == &Defects::unevenPixels)
    return {kMidLevel - 3, kMidLevel + delta, delta, 0, 3};  // range, steps and their place
  return {patchId, kMidLevel, 2, delta, delta / 2};
}

// The status word, the patch's id, and levels that stand for its measurements.
template <bool Defects::*Finds, size_t Size>
Reply fetchResults(Firmware& firmware, Reader& in) {
  if (!in.done() || !residentIn(firmware).hasRun) return kBadParameter;
  const bool found = defectsOf(firmware).*Finds;
  Writer out;
  out.u16(Size).u32(found ? kFailed : kPassed);
  for (const uint32_t parameter : parametersOf(residentIn(firmware).id, Finds, found)) out.u32(parameter);
  // The leading count leaves itself out, hence the extra two bytes: a Size of 1024 makes 1026
  // bytes, of which the count, verdict and parameters fill the first 26.
  return out.padTo(sizeof(uint16_t) + Size).take();
}

// ---- The finger-detect score patch. It calibrates the array inside the sensor, and keeps its data as numbered items.

enum Item : uint8_t { kLnaTag = 1, kReferenceTag, kFrame, kLineUpdateFrame, kScoreData, kCorrectionFrame };

// A higher score is worse. The direct reply and the kScoreData item both take it from here, so
// they cannot disagree.
uint32_t fingerDetectScore(const Defects& defects) { return defects.badFingerDetector ? 400 : 80; }

Reply setLimitType(Firmware& /*firmware*/, Reader& in) {
  // The value is read only to move past it, so that done() can judge the length of the request.
  in.u32();
  return in.done() ? kOk : kBadParameter;
}

Reply scoreFingerDetect(Firmware& firmware, Reader& in) {
  if (!in.done()) return kBadParameter;
  residentIn(firmware).hasRun = true;
  const Defects& defects = defectsOf(firmware);
  return Writer{}
      .u16(0)
      .u32(defects.badFingerDetector ? kFailed : kPassed)
      .u32(fingerDetectScore(defects))
      .fill(12)
      .take();
}

// Four columns at a time, each group with all rows: the order in which a GET_PRINT carries them.
Bytes inGroups(const std::vector<int8_t>& corrections, const FrontEnd& frontEnd) {
  constexpr size_t kGroupWidth = 4;
  Bytes groups;
  // With 8 columns and 2 rows the source indices come out as 0-3, 8-11, 4-7, 12-15. Only whole
  // groups of four columns are copied. Negative corrections become their two's complement bytes,
  // so -1 is 255.
  for (size_t first = 0; first + kGroupWidth <= frontEnd.columns; first += kGroupWidth) {
    for (size_t at = first; at < corrections.size(); at += frontEnd.columns) {
      groups.insert(groups.end(), &corrections[at], &corrections[at] + kGroupWidth);
    }
  }
  return groups;
}

// An item as it follows the status, with its header.
std::optional<Bytes> requestedItem(Firmware& firmware, Reader& in) {
  const uint8_t item = in.u8();
  // An early request, a malformed one and an unknown item all end as nullopt, which both callers
  // turn into kBadParameter.
  if (!in.done() || !residentIn(firmware).hasRun) return std::nullopt;

  const FrontEnd& frontEnd = firmware.hardware.model.frontEnd;
  const AnalogSettings ideal = firmware.hardware.array.idealSettings();
  // A tag announces its length in bytes, while a frame announces columns and rows and leaves the
  // reader to multiply them.
  const auto tag = [](View data) { return Writer{}.u16(0).u32(data.size()).fill(8).bytes(data).take(); };
  const auto frame = [&](View data) {
    return Writer{}.u16(0).u32(frontEnd.columns).u32(frontEnd.rows).bytes(data).take();
  };
  switch (item) {
    case kLnaTag: return tag(ideal.lnaOffset);
    case kReferenceTag: return tag(referenceLines(frontEnd, ideal, 1));
    case kFrame: return frame(Bytes(ideal.pixelCorrection.size(), kMidLevel));
    case kLineUpdateFrame:
    case kCorrectionFrame: return frame(inGroups(ideal.pixelCorrection, frontEnd));
    case kScoreData: return Writer{}.u16(0).u32(fingerDetectScore(defectsOf(firmware))).take();
    default: return std::nullopt;
  }
}

// Builds the whole item just to measure it, so the size always follows what fetchItem would send.
// The item lacks the firmware status, which is therefore added to the count.
Reply getItemSize(Firmware& firmware, Reader& in) {
  const auto item = requestedItem(firmware, in);
  if (!item) return kBadParameter;
  return Writer{}.u32(0).u16(sizeof(FirmwareStatus) + item->size()).take();
}

Reply fetchItem(Firmware& firmware, Reader& in) {
  const auto item = requestedItem(firmware, in);
  if (!item) return kBadParameter;
  return *item;
}

// ---- Patches of the area sensor's boot loader. Their one command carries a test code.

enum AreaCode : uint32_t {
  kOpenShort = 0x08,
  kNoStimulusCalibration = 0x09,
  kStimulusStatus = 0x0A,
  kStimulusBubbles = 0x0B,
  kNoStimulus = 0x0F,
  kAverageFrame = 0x10,
  kRangeFrame = 0x18,
  kStimulus = 0x1C,
  kDebugData = 0x22,
};

Reply verdict(bool failed, size_t replySize = 8) {
  // replySize counts the whole reply including the firmware status, which is not part of this
  // payload and so is subtracted.
  return Writer{}.u16(0).u32(failed ? kFailed : kPassed).padTo(replySize - sizeof(FirmwareStatus)).take();
}

Reply areaFrame(const FrontEnd& frontEnd, auto levelOfRow) {
  Writer out;
  out.u16(0).u32(frontEnd.columns).u32(frontEnd.rows);
  for (size_t pixel = 0; pixel < size_t{frontEnd.rows} * frontEnd.columns; ++pixel) {
    // Levels may be negative and travel as 16-bit two's complement: -500 is sent as 65036.
    out.u16(static_cast<uint16_t>(levelOfRow(pixel / frontEnd.columns)));
  }
  return out.take();
}

Reply runAreaOpenShort(Firmware& firmware, Reader& in) {
  constexpr size_t kDebugSize = 1392;
  const uint32_t code = in.u32();
  // Only this code brings a second word. It has to be skipped before done() is asked, or a
  // well-formed request would be refused for its leftover bytes.
  if (code == kOpenShort) in.skip(sizeof(uint32_t));  // the limit set
  if (!in.done()) return kBadParameter;

  switch (code) {
    case kOpenShort: return verdict(defectsOf(firmware).openOrShort);
    case kDebugData: return verdict(defectsOf(firmware).openOrShort, kDebugSize);
    default: return kBadParameter;
  }
}

// The stimulus is a stamp of stripes four rows wide.
Reply runAreaPixel(Firmware& firmware, Reader& in) {
  constexpr size_t kDebugSize = 3664;
  constexpr int kStripeLevel = 500;
  constexpr int kNoiseRange = 20;
  const Hardware& hardware = firmware.hardware;
  const Defects& defects = defectsOf(firmware);
  // A reference into the resident patch, because the level measured by one command is drawn by a
  // later kAverageFrame.
  int& level = residentIn(firmware).stripeLevel;
  const uint32_t code = in.u32();
  if (!in.done()) return kBadParameter;

  switch (code) {
    case kNoStimulusCalibration: return verdict(defects.unevenPixels);
    case kNoStimulus:
    case kStimulus:
      // Both codes measure alike: whether the stamp is pressed decides, not the code that was
      // sent. The level becomes 500, or 100 with a weak response, or 0 without a stamp.
      level = hardware.feelsStimulus() ? kStripeLevel / (defects.weakResponse ? 5 : 1) : 0;
      return verdict(false);
    case kStimulusStatus:
    case kStimulusBubbles: return verdict(false);
    case kAverageFrame:
      // Rows 0-3 get the level, rows 4-7 its negative, rows 8-11 the level again. Before a
      // measurement the level is 0 and the frame is flat.
      return areaFrame(hardware.model.frontEnd, [&](size_t row) { return row / 4 % 2 == 0 ? level : -level; });
    case kRangeFrame: return areaFrame(hardware.model.frontEnd, [](size_t) { return kNoiseRange; });
    case kDebugData: return verdict(defects.unevenPixels, kDebugSize);
    default: return kBadParameter;
  }
}

struct PatchCommand {
  TestRole role;
  uint8_t id;
  Reply (*run)(Firmware&, Reader&);
};

// Ids such as 0xFE recur under several roles, so only the pair of role and id identifies a
// command. A role without a row here has no commands.
constexpr PatchCommand kPatchCommands[] = {
    {TestRole::ModuleTest, 0x21, checkRom},
    {TestRole::ModuleTest, 0x3B, readOtpArea},
    {TestRole::OpenShort, 0xFE, measure},
    {TestRole::OpenShort, 0xFD, fetchResults<&Defects::openOrShort, 1024>},
    {TestRole::PixelUniformity, 0xFE, measure},
    {TestRole::PixelUniformity, 0xFD, fetchResults<&Defects::unevenPixels, 2356>},
    {TestRole::AfeMatch, 0xFE, measure},
    {TestRole::AfeMatch, 0xFD, fetchResults<&Defects::mismatchedFrontEnds, 684>},
    {TestRole::FingerDetectScore, 0xFA, setLimitType},
    {TestRole::FingerDetectScore, 0xFE, scoreFingerDetect},
    {TestRole::FingerDetectScore, 0xFC, getItemSize},
    {TestRole::FingerDetectScore, 0xFD, fetchItem},
    {TestRole::AreaOpenShort, 0xFE, runAreaOpenShort},
    {TestRole::AreaPixel, 0xFE, runAreaPixel},
};

}  // namespace

Reply loadTestPatch(Firmware& firmware, Reader& in) {
  const Model& model = firmware.hardware.model;
  const uint8_t id = in.u8();
  const bool forProduction = in.u8() != 0;
  const auto role = static_cast<TestRole>(in.u8());
  const uint8_t minor = in.u8();
  const bool forBootLoader = role == TestRole::AreaOpenShort || role == TestRole::AreaPixel;
  // One ok() after the four reads covers them all. Boot-loader patches load only in the boot
  // loader, and the others only outside it. A refusal here or below leaves the resident patch
  // untouched.
  if (!in.ok() || minor != model.minor || forBootLoader != firmware.ram().inBootLoader) return kBadSignature;
  if (!forBootLoader && forProduction != model.production) return kBadSignature;

  // These two answer in the reply to their own download, and are gone.
  firmware.ram().patch = {};
  // The former patch is cleared by now, so after either of these two no test command is answered
  // until another image is loaded.
  if (role == TestRole::MemoryTest) return testMemory(defectsOf(firmware));
  if (role == TestRole::OtpDiagnostic) return diagnoseOtp(defectsOf(firmware));
  // The new record starts with hasRun false and stripeLevel 0, so results of an earlier patch
  // cannot be fetched through this one.
  firmware.ram().patch = {.phases = kTestPhase, .test = {role, id}};
  return kOk;
}

Reply dispatchToTestPatch(Firmware& firmware, View request) {
  // The handler receives this same reader, already past the id, and so starts at its own
  // arguments. With nothing resident the role is None, which matches no row.
  Reader in{request};
  const uint8_t id = in.u8();
  for (const PatchCommand& command : kPatchCommands) {
    if (command.role == residentIn(firmware).role && command.id == id) return command.run(firmware, in);
  }
  return kBadCommand;
}

}  // namespace sim
