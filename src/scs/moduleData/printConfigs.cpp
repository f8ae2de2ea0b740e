// Stand-in print and calibration configurations, generated at compile time. The keys, line lengths and record ids are
// those of the real modules; the register values and time-slot programs drive only the simulator.
#include <array>
#include <cstddef>
#include <initializer_list>
#include <iterator>

#include "scs/config/qebFwParam.h"
#include "scs/config/scsPrintConfig.h"
#include "scs/moduleData/scsModuleData.h"
#include "scs/moduleData/standInImage.h"

namespace scs {
namespace {

// What sets a variant's configuration apart from the plainest one.
enum Trait : uint32_t {
  kHpf = 1U << 0,  // takes an offset per pixel in place of an HP adder per line
  kCdm4 = 1U << 1,
  kCdm16 = 1U << 2,
  kSwipe = 1U << 3,
  kIdScan = 1U << 4,  // for a sensor whose flex id is not known yet
  kNo2D = 1U << 5,
  kNoFingerDetect = 1U << 6,
  kOwnLineUpdate = 1U << 7,
  kMacros = 1U << 8,
};

struct Variant {
  uint16_t fwMinor;
  uint16_t flexId;
  uint16_t rows;
  uint16_t columns;
  uint16_t lineLength;
  uint32_t traits = 0;
  uint16_t soClock = 24;
  uint16_t item7 = 200;

  constexpr bool has(uint32_t anyOf) const { return (traits & anyOf) != 0; }
};

constexpr Variant idScan(uint16_t fwMinor) { return {fwMinor, 0, 1, 136, 144, kIdScan, 0, 300}; }

// Among rows of equal score the first is chosen, so the order matters.
constexpr Variant kVariants[] = {
    idScan(0),
    idScan(6),
    idScan(7),
    idScan(8),
    idScan(10),
    idScan(11),
    idScan(20),
    {0, 221, 140, 57, 68, kNoFingerDetect},
    {1, 226, 144, 56, 68, 0, 12, 201},
    {6, 2181, 112, 112, 120, kHpf},
    {7, 2181, 112, 112, 120, kHpf},
    {0, 4181, 112, 112, 120, kHpf},
    {0, 181, 112, 112, 120, kHpf},
    {0, 228, 100, 112, 120, kHpf},
    {0, 237, 112, 112, 120, kHpf},
    {7, 5179, 84, 84, 92, kHpf},
    {7, 179, 84, 85, 96, kHpf},
    {0, 225, 78, 78, 88, kHpf},
    {0, 2225, 78, 78, 88, kHpf},
    {0, 234, 84, 84, 92, kHpf},
    {20, 291, 56, 144, 152, kMacros},
    {20, 2291, 56, 144, 152, kHpf | kCdm4},
    {20, 2294, 56, 144, 152, kHpf | kCdm16},
    {21, 380, 52, 128, 136, kHpf | kCdm16},
    {20, 289, 56, 144, 152, kHpf | kCdm16},
    {21, 289, 56, 144, 152, kHpf | kCdm16},
    {20, 2891, 56, 144, 152, kHpf | kCdm16},
    {21, 2891, 56, 144, 152, kHpf | kCdm16},
    {20, 2891, 56, 144, 152, kHpf | kCdm16},
    {21, 2891, 56, 144, 152, kHpf | kCdm16},
    {21, 304, 40, 144, 152, kHpf | kCdm16},
    {21, 1304, 40, 144, 152, kHpf | kCdm16},
    {21, 3041, 40, 144, 152, kHpf | kCdm16},
    {21, 3042, 40, 144, 152, kHpf | kCdm16},
    {11, 404, 84, 114, 124},
    {0, 377, 56, 144, 152},
    {10, 2278, 56, 140, 156},
    {10, 272, 56, 140, 156},
    {11, 272, 56, 140, 156},
    {10, 279, 56, 144, 152, kHpf},
    {11, 279, 56, 144, 152, kHpf},
    {11, 294, 56, 144, 152, kHpf},
    {10, 3278, 56, 140, 156},
    {11, 20279, 1, 208, 216, kSwipe},
    {11, 278, 56, 144, 152, kHpf},
    {0, 191, 160, 160, 168},
    {0, 193, 160, 160, 176},
    {0, 208, 144, 144, 152},
    {0, 202, 144, 144, 152},
    {0, 203, 114, 114, 124},
    {0, 218, 144, 144, 152, kNoFingerDetect},
    {0, 219, 144, 144, 152},
    {0, 204, 57, 144, 152},
    {0, 211, 144, 50, 60, kNo2D | kNoFingerDetect},
    {0, 365, 114, 114, 124, kOwnLineUpdate},
    {6, 253, 113, 113, 120, kOwnLineUpdate, 12, 253},
    {5, 367, 114, 114, 132},
    {3, 367, 114, 114, 132},
    {1, 367, 114, 114, 132},
};
constexpr size_t kRowCount = std::size(kVariants);

constexpr Variant kCalVariants[] = {
    {1, 367, 114, 16, 24, kOwnLineUpdate, 24, 500},
    {1, 367, 114, 114, 144, kOwnLineUpdate, 24, 500},
    {1, 367, 114, 114, 144, kOwnLineUpdate, 24, 500},
};
constexpr size_t kCalRecordCount = std::size(kCalVariants);

constexpr uint32_t kFwMajor = 6;
constexpr uint32_t kSwipeSpeed = 25;
constexpr uint32_t kFirstKeltoMinor = 10;
constexpr uint32_t kLineHeaderSize = 8;

// Front-end registers, as offsets from their base.
constexpr uint32_t kRegisterBase = 0x80002000;
constexpr uint8_t kLnaOffset = 0x3C;
constexpr uint8_t kLnaLeftOffset = 0x40;
constexpr uint8_t kCf1 = 0x6C;
constexpr uint8_t kCf2 = 0x70;
constexpr uint8_t kBaselineControl = 0xB4;
constexpr uint8_t kScanControl = 0xB8;
constexpr uint8_t kHpAdder = 0xFC;
constexpr uint8_t kNeutralLnaOffset = 128;

// Time-slot instructions.
constexpr uint8_t kEndOfTable = 0x01;
constexpr uint8_t kReturn = 0x02;
constexpr uint8_t kEnableRx = 0x06;
constexpr uint8_t kIdleRx = 0x07;
constexpr uint8_t kCall = 0x10;
constexpr uint8_t kCallNextRx = kCall | 1;
constexpr uint8_t kRegisterWrite = 0x40;
constexpr uint8_t kSampleRepeat = 0xC9;  // each sample moves on by one output

// Bytes under construction; running out of room is a compile error.
template <size_t kCapacity>
struct Bytes : standIn::Image<kCapacity> {
  constexpr void put(std::initializer_list<uint32_t> values) {
    for (const uint32_t value : values) this->u8(value);
  }
  constexpr auto& header(uint32_t id, size_t dataLength) {
    return this->u16(id).u16(static_cast<uint32_t>(dataLength));
  }
  constexpr void record(uint32_t id, std::initializer_list<uint32_t> words) {
    header(id, 4 * words.size());
    for (const uint32_t word : words) this->u32(word);
  }
  constexpr void alignToWord() { this->skip(-this->length % 4); }
  constexpr scsParamBlobRef_t reference() const { return {static_cast<uint16_t>(this->length), this->bytes.data()}; }
};

struct TimeSlotTable : Bytes<256> {  // a call reaches no further
  uint32_t scanStart = 0;
  uint32_t fingerDetectStart = 0;

  constexpr void write(uint8_t reg, uint8_t value) { put({kRegisterWrite | reg / 4U, value, 0}); }

  // Starts a routine and points the call at `caller` to it.
  constexpr void beginRoutine(uint32_t caller) {
    alignToWord();
    bytes[caller + 1] = static_cast<uint8_t>(length / 4);
  }
};

// One call for each line of a frame, and one for finger detection. Calibration values replace the values written here.
constexpr TimeSlotTable timeSlotTable(const Variant& variant) {
  TimeSlotTable table;
  if (variant.has(kHpf)) table.skip(variant.columns);  // room for the HPF offsets of the finger-detect line
  table.alignToWord();

  table.scanStart = static_cast<uint32_t>(table.length);
  table.put({kCallNextRx, 0, variant.rows, kEndOfTable});
  table.fingerDetectStart = static_cast<uint32_t>(table.length);
  table.put({kCall, 0, 1, kEndOfTable});

  table.beginRoutine(table.scanStart);
  table.put({kIdleRx, 16, kIdleRx, 16});  // one word, which the fast line rate skips
  table.put({kEnableRx, 0, kEnableRx, 0});
  table.write(kLnaOffset, kNeutralLnaOffset);
  if (variant.fwMinor >= kFirstKeltoMinor) table.write(kLnaLeftOffset, kNeutralLnaOffset);
  table.write(kCf1, 0);
  table.write(kCf2, 0);
  if (!variant.has(kHpf)) table.write(kHpAdder, 0);
  if (variant.has(kSwipe)) table.write(kBaselineControl, 0);
  table.put({kSampleRepeat, variant.columns, kReturn});

  table.beginRoutine(table.fingerDetectStart);
  table.write(kLnaOffset, kNeutralLnaOffset);
  table.put({kSampleRepeat, variant.columns, kReturn});
  table.alignToWord();
  return table;
}

struct Blocks {
  Bytes<80> registers;
  Bytes<272> scan;
};

constexpr void addRegisterList32(Blocks& blocks) {
  blocks.registers.header(QEBFW_PARAM_REGLIST32, 10).u32(kRegisterBase).u16(kCf1).u32(0);
}

constexpr void addScan(Blocks& blocks, const Variant& variant, const TimeSlotTable& table) {
  auto& scan = blocks.scan;
  scan.header(QEBFW_PARAM_TSCONFIG, table.length);
  for (size_t i = 0; i < table.length; ++i) scan.u8(table.bytes[i]);
  scan.record(QEBFW_PARAM_TSTBLOFF, {table.scanStart});
  if (!variant.has(kIdScan | kSwipe | kNo2D)) scan.record(QEBFW_PARAM_2D, {variant.rows});
  if (variant.has(kOwnLineUpdate)) scan.record(QEBFW_PARAM_LINEUPD, {0});  // no groups
}

constexpr Blocks printBlocks(const Variant& variant) {
  Blocks blocks;
  auto& registers = blocks.registers;
  registers.record(QEBFW_PARAM_REPLY_CONFIG_TSTBL, {});
  if (!variant.has(kIdScan | kSwipe)) registers.record(QEBFW_PARAM_SETREG32, {kRegisterBase + kBaselineControl, 0});
  registers.record(QEBFW_PARAM_REGLIST16, {kRegisterBase, kLnaOffset | kNeutralLnaOffset << 16U, kScanControl});
  addRegisterList32(blocks);
  if (variant.has(kIdScan)) {
    registers.record(QEBFW_PARAM_ACM_CONFIG, {0, 0});
    registers.record(QEBFW_PARAM_CEM_CONFIG, {0});
  }

  const TimeSlotTable table = timeSlotTable(variant);
  addScan(blocks, variant, table);
  auto& scan = blocks.scan;
  if (!variant.has(kNoFingerDetect)) scan.record(QEBFW_PARAM_TSTBLOFF_FDETECT, {table.fingerDetectStart});
  if (variant.has(kCdm4 | kCdm16)) {
    const uint32_t encoding = variant.has(kCdm4) ? DataEncoder::kCdm4 : DataEncoder::kCdm16;
    scan.record(QEBFW_PARAM_DATA_ENCODER, {encoding | kLineHeaderSize << 8U | uint32_t{variant.columns} << 16U, 0});
  }
  if (variant.has(kMacros)) {
    scan.record(QEBFW_PARAM_MACRO_SO_TABLE, {0});
    scan.header(QEBFW_PARAM_TSMACRO, 8);
    scan.put({1, 2, 0, kSampleRepeat, 4, 0, 0, 0});  // one macro of two bytes, and padding
  }
  return blocks;
}

constexpr Blocks calBlocks(const Variant& variant) {
  constexpr uint32_t kHostRecordIds[] = {0x8001, 0x8002, 0x8003};
  Blocks blocks;
  blocks.registers.record(QEBFW_PARAM_SETREG32, {kRegisterBase + kBaselineControl, 0});
  addRegisterList32(blocks);
  addScan(blocks, variant, timeSlotTable(variant));
  blocks.scan.record(QEBFW_PARAM_SWEEP, {0});
  for (const uint32_t id : kHostRecordIds) blocks.scan.record(id, {0});
  return blocks;
}

// The array of make(0) to make(kCount - 1).
template <size_t kCount, typename Make>
constexpr auto generate(Make make) {
  std::array<decltype(make(0)), kCount> elements{};
  for (size_t i = 0; i < kCount; ++i) elements[i] = make(i);
  return elements;
}

constexpr std::array<scsParamBlobRef_t, 3> references(const Blocks& blocks) {
  return {blocks.registers.reference(), blocks.scan.reference(), scsParamBlobRef_t{}};
}

constexpr scsPrintConfigRow_t row(const Variant& variant, const scsParamBlobRef_t* blocks) {
  const bool isIdScan = variant.has(kIdScan);
  return {{kFwMajor, variant.fwMinor, 0, 0, variant.flexId, variant.soClock, isIdScan ? 0 : kSwipeSpeed, variant.item7,
           variant.lineLength, 1, isIdScan ? 4U : 8U, 0, 0},
          blocks};
}

constexpr scsCalConfigRecord_t calRecord(const scsPrintConfigRow_t& row) {
  scsCalConfigRecord_t record{};
  for (size_t i = 0; i < std::size(record.items); ++i) record.items[i] = row.items[i];
  record.pBlobRefs = row.pBlobRefs;
  return record;
}

constexpr auto kBlocks = generate<kRowCount>([](size_t i) { return printBlocks(kVariants[i]); });
constexpr auto kReferences = generate<kRowCount>([](size_t i) { return references(kBlocks[i]); });
constexpr auto kRows = generate<kRowCount>([](size_t i) { return row(kVariants[i], kReferences[i].data()); });
constexpr auto kRowList = generate<kRowCount + 1>([](size_t i) { return i < kRowCount ? &kRows[i] : nullptr; });

constexpr auto kCalBlocks = generate<kCalRecordCount>([](size_t i) { return calBlocks(kCalVariants[i]); });
constexpr auto kCalReferences = generate<kCalRecordCount>([](size_t i) { return references(kCalBlocks[i]); });
constexpr auto kCalRecords =
    generate<kCalRecordCount>([](size_t i) { return calRecord(row(kCalVariants[i], kCalReferences[i].data())); });
constexpr auto kCalList =
    generate<kCalRecordCount + 1>([](size_t i) { return i < kCalRecordCount ? &kCalRecords[i] : nullptr; });

}  // namespace
}  // namespace scs

const scsPrintConfigRow_t* const* const pelloryPrintConfigList = scs::kRowList.data();
const scsCalConfigRecord_t* const* const pelloryCalConfigList = scs::kCalList.data();

const uint16_t gModuleVendorId = 0x5151;
