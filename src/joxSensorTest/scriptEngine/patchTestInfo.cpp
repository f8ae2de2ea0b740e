// A patch's test-information table: where each measurement lies in its results, and which limits hold for it.
#include "joxSensorTest/scriptEngine/patchDebug.h"
#include "joxSensorTest/scriptEngine/patchDebugDecoder.h"
#include "joxSensorTest/scriptEngine/scriptContext.h"

using namespace scriptEngine;

namespace {

using pal::ByteReader;
using pal::Bytes;

constexpr uint32_t kTableHeaderSize = 8;
// Below PARSE_PATCH_OPTION_SHORT_TABLE, which is not a filter.
constexpr uint8_t kSelectionLowFilter = 0x07;
constexpr uint8_t kTableMarker = 0xFE;

constexpr uint8_t kSerialNumberEntry = 23;
constexpr uint8_t kHeadingEntry = 200;
constexpr uint8_t kSectionEntry = 201;

constexpr char kPass[] = "  Pass  ";
constexpr char kFail[] = "**Fail**";
constexpr char kData[] = "  Data  ";

struct Entry {
  Entry(ByteReader& in, uint8_t textLength)
      : testNumberOffset{in.u16()},
        dataOffset{in.u16()},
        kind{in.u8()},
        selection{in.u8()},
        failBin{static_cast<uint8_t>(in.u16())},
        requiredBits{in.u32()},
        operand{in.u32()},
        limitListOffset{in.u32()},
        text{in.bytes(textLength)} {}

  uint16_t testNumberOffset;
  uint16_t dataOffset;
  uint8_t kind;
  uint8_t selection;
  uint8_t failBin;
  uint32_t requiredBits;  // of the enable word
  uint32_t operand;       // a mask or a limit-set id
  uint32_t limitListOffset;
  BoundedText text;
};

enum class Judge : uint8_t { kNone, kAllBitsSet, kAllBitsClear, kLimits, kLimitsShownOnly };

struct ValueKind {
  uint8_t kind;
  Field field;
  const char* format;
  uint32_t flags;
  Judge judge = Judge::kNone;

  int32_t unit() const {
    return (flags & PARSE_PATCH_FORMAT_HUNDREDTHS) != 0 ? 100 : (flags & PARSE_PATCH_FORMAT_TENTHS) != 0 ? 10 : 1;
  }
};

constexpr uint32_t kUnsigned = PARSE_PATCH_FORMAT_UNSIGNED;
constexpr uint32_t kHex = PARSE_PATCH_FORMAT_HEX;
constexpr uint32_t kSigned = PARSE_PATCH_FORMAT_SIGNED;
constexpr uint32_t kTenths = kSigned | PARSE_PATCH_FORMAT_TENTHS;
constexpr uint32_t kHundredths = kSigned | PARSE_PATCH_FORMAT_HUNDREDTHS;

constexpr ValueKind kValueKinds[] = {
    {0, u8At(0), "%d", kUnsigned},
    {1, u8At(0), "0x%02x", kHex},
    {2, i8At(0), "%d", kSigned},
    {3, u16At(0), "%d", kUnsigned},
    {4, u16At(0), "0x%04x", kHex},
    {5, i16At(0), "%d", kSigned},
    {6, u32At(0), "%d", kUnsigned},
    {7, u32At(0), "0x%08x", kHex},
    {8, u32At(0), "%d", kSigned},
    {15, u32At(0), "0x%08x", kHex, Judge::kAllBitsSet},
    {16, u32At(0), "0x%08x", kHex, Judge::kAllBitsClear},
    {17, u32At(0), "%d", kSigned, Judge::kLimits},
    {18, u32At(0), "%d.%02d", kHundredths, Judge::kLimits},
    {19, u32At(0), "%d.%01d", kTenths, Judge::kLimits},
    {20, i16At(0), "%d", kSigned, Judge::kLimits},
    {21, i16At(0), "%d.%02d", kHundredths, Judge::kLimits},
    {22, i16At(0), "%d.%01d", kTenths, Judge::kLimits},
    {24, u32At(0), "%d", kSigned, Judge::kLimitsShownOnly},
};

struct ValueText {
  ValueText() = default;
  ValueText(const ValueKind& kind, int32_t value) {
    palSprintf(text, sizeof text, kind.format, value / kind.unit(), value % kind.unit());
  }

  char text[12] = "Error";
};

struct Measurement {
  int32_t value = 0;
  uint32_t flags = kUnsigned;
  ValueText shown;
  const char* verdict = kData;
  char limits[50] = "Data Only, NA, NA";
  char failBin[12] = "NA";

  void judge(bool passed, const Entry& entry) {
    verdict = passed ? kPass : kFail;
    palSprintf(failBin, sizeof failBin, "%d", entry.failBin);
  }
};

// A limit is {limit-set id, i16 lower, i16 upper}.
void applyLimits(Measurement& result, const ValueKind& kind, const Entry& entry, Bytes data) {
  const bool judged = kind.judge == Judge::kLimits;
  ByteReader in{data};
  in.seek(entry.limitListOffset);
  const Rows limits = Rows::counted(in, 8);
  if (!in.ok() && judged) return result.judge(false, entry);

  for (uint32_t row = 0; row < limits.size(); ++row) {
    ByteReader limit{limits[row]};
    if (limit.u32() != entry.operand) continue;
    const int16_t lower = limit.i16();
    const int16_t upper = limit.i16();
    palSprintf(result.limits, sizeof result.limits, "lsl <= x <= usl, %s, %s", ValueText{kind, lower}.text,
               ValueText{kind, upper}.text);
    if (judged) result.judge(lower <= result.value && result.value <= upper, entry);
    return;
  }
}

// A value that should be judged and is not in the data fails.
Measurement measure(const Entry& entry, Bytes data) {
  Measurement result;
  const ValueKind* kind = std::ranges::find(kValueKinds, entry.kind, &ValueKind::kind);
  if (kind == std::end(kValueKinds)) return result;
  if (entry.dataOffset + kind->field.bits / 8U > data.size()) {
    if (kind->judge != Judge::kNone && kind->judge != Judge::kLimitsShownOnly) result.judge(false, entry);
    return result;
  }

  result.value = kind->field.in(data.subspan(entry.dataOffset));
  result.flags = kind->flags;
  const auto mask = static_cast<int32_t>(entry.operand);
  switch (kind->judge) {
    case Judge::kNone: break;
    case Judge::kAllBitsSet:
      result.value &= mask;
      palSprintf(result.limits, sizeof result.limits, "lsl <= x <= usl, 0x%08x, 0x%08x", mask, mask);
      result.judge(result.value == mask, entry);
      break;
    case Judge::kAllBitsClear:
      result.value &= mask;
      palStrcpy(result.limits, sizeof result.limits, "lsl <= x <= usl, 0, 0");
      result.judge(result.value == 0, entry);
      break;
    case Judge::kLimits:
    case Judge::kLimitsShownOnly: applyLimits(result, *kind, entry, data); break;
  }
  result.shown = {*kind, result.value};
  return result;
}

struct ResultTable {
  TextSink out;
  Bytes data;
  bool isShort;
  uint32_t testNumberBase;
  std::span<parsePatchResultRow_t> rows;
  uint32_t rowCount = 0;
  char section[100] = "                ";
  char serial[20] = "";

  void printHeader() {
    out.print(isShort ? "%6s, %12s, %8s\n"
                      : "%6s, %12s, %8s, Section        , Description       , Units, Limit Type, LSL, USL, Fail Bin, "
                        "Serial #(Opt) \n",
              "Test #", "Value", "PassFail");
  }

  void add(const Entry& entry) {
    switch (entry.kind) {
      case kHeadingEntry: out.print("  %s\n", entry.text.c_str()); break;
      case kSectionEntry: palSprintf(section, sizeof section, "%s", entry.text.c_str()); break;
      case kSerialNumberEntry:
        palSprintf(serial, sizeof serial, "%08x%04x", u32At(entry.dataOffset).in(data),
                   u16At(entry.dataOffset + 4).in(data));
        break;
      default: addValue(entry); break;
    }
  }

  void addValue(const Entry& entry) {
    const uint32_t testNumber = testNumberBase + entry.testNumberOffset;
    const Measurement result = measure(entry, data);
    out.print("%6d, %12s, %s", testNumber, result.shown.text, result.verdict);
    if (!isShort) {
      out.print(", %s, %s, , %s, %s, %s", section, entry.text.c_str(), result.limits, result.failBin, serial);
    }
    out.endLine();
    if (rowCount < rows.size()) rows[rowCount++] = {result.flags, testNumber, static_cast<uint32_t>(result.value)};
  }
};

}  // namespace

qebResult_t parsePatchDebugTestInfoToBuffer(const uint8_t* data, uint32_t dataLength, const uint8_t* table,
                                            uint32_t tableLength, uint8_t options, uint32_t testNumberBase, char* text,
                                            uint32_t* pSize, parsePatchResultRow_t* rows, uint32_t* pRowCount) {
  pal::Trace trace{kSystem};
  if (data == nullptr || table == nullptr || text == nullptr || pSize == nullptr) {
    return trace.leave(QEB_RESULT_GEN_NULL_POINTER);
  }
  if (tableLength < kTableHeaderSize) {
    return trace.error(QEB_RESULT_GEN_BAD_PARAM, "Parameter Data Too Small %d (0x%08x)\n", tableLength, tableLength);
  }
  ByteReader in{{table, tableLength}};
  if (const uint8_t marker = in.u8(); marker != kTableMarker) {
    return trace.error(QEB_RESULT_GEN_BAD_PARAM, "Parameters is not test information %d (0x%08x)\n", marker, marker);
  }
  const uint8_t textLength = in.u8();
  const uint16_t entryCount = in.u16();
  const auto enabled = static_cast<uint32_t>(u32At(in.u16()).in({data, dataLength}));
  in.seek(kTableHeaderSize);

  TextBuffer buffer{text, *pSize};
  ResultTable results{.out = buffer.sink(),
                      .data = {data, dataLength},
                      .isShort = (options & PARSE_PATCH_OPTION_SHORT_TABLE) != 0,
                      .testNumberBase = testNumberBase,
                      .rows = {rows, rows != nullptr && pRowCount != nullptr ? *pRowCount : 0}};
  results.printHeader();
  for (uint32_t index = 0; index < entryCount; ++index) {
    const Entry entry{in, textLength};
    if (!in.ok()) return trace.error(QEB_RESULT_GEN_BUFFER_TOO_SMALL, "Out of parameter data\n");
    if (isSelected(options, entry.selection, kSelectionLowFilter) && (entry.requiredBits & ~enabled) == 0) {
      results.add(entry);
    }
  }

  *pSize = buffer.finish();
  if (pRowCount != nullptr) *pRowCount = results.rowCount;
  return trace.leave(QEB_RESULT_OK);
}
