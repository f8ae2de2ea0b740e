#include "joxSensorTest/scriptEngine/patchDebug.h"

#include "joxSensorTest/scriptEngine/otpDoc.h"
#include "joxSensorTest/scriptEngine/patchDebugDecoder.h"
#include "joxSensorTest/scriptEngine/scriptContext.h"

namespace scriptEngine {

void PatchDecoder::printCells(pal::Bytes cells, uint8_t mask, uint8_t blank) {
  for (const uint8_t cell : cells) out.print((cell & mask) == blank ? ",     " : ", 0x%02x", cell & mask);
  out.endLine();
}

void PatchDecoder::printMap(pal::Bytes cells, uint8_t mask, uint8_t blank) {
  out.print("    x =, --->");
  out.printIndexes(", %4d", columns);
  out.endLine();
  for (uint32_t row = 0; row < rows; ++row) {
    out.print("    y =, %4d", row);
    printCells(cells.subspan(row * columns, columns), mask, blank);
  }
}

namespace {

using pal::ByteReader;
using pal::Bytes;

constexpr uint32_t kEntryHeaderSize = 4;
constexpr uint8_t kSelectionLowFilter = 0x0F;
constexpr uint8_t kLocationEntry = 1;
constexpr uint8_t kStructureEntry = 100;
constexpr uint8_t kFailTypeMasks[] = {0xFF, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80};

// Lines of `groupSize` values. The last line names a whole group even if it holds less.
void printGroups(TextSink& out, const char* heading, uint32_t count, uint32_t groupSize, auto printValue) {
  for (uint32_t first = 0; groupSize != 0 && first < count; first += groupSize) {
    out.print("%s, %4d, to, %4d", heading, first, first + groupSize - 1);
    for (uint32_t index = first; index < std::min(first + groupSize, count); ++index) printValue(index);
    out.endLine();
  }
}

// Every decoder returns false, having printed nothing, if what it is to show is not all there.

// ---- Entries that are an offset into the data and a name

bool zoneSnr32(PatchDecoder& decoder, ByteReader& in, const char* name) {
  const Rows zones = Rows::counted(in, 32);
  if (!in.ok()) return false;
  TextSink& out = decoder.out;
  out.print("  %s\n", name);
  out.print(
      "                SNR, Signal,   Noise, Max Noise, N Noise, Noise Cal Gain, Max Noise Cal Gain, "
      "N Noise Cal Gain\n");
  constexpr std::pair<const char*, uint32_t> kColumns[] = {{",  %3d.%1d", 10},
                                                           {",   %4d", 1},
                                                           {",  %3d.%02d", 100},
                                                           {",    %3d.%02d", 100},
                                                           {",    %4d", 1},
                                                           {",         %3d.%02d", 100},
                                                           {",             %3d.%02d", 100},
                                                           {",             %4d\n", 1}};
  for (uint32_t zone = 0; zone < zones.size(); ++zone) {
    out.print("    Zone %2d", zone);
    ByteReader values{zones[zone]};
    for (const auto& [format, unit] : kColumns) {
      const uint32_t value = values.u32();
      out.print(format, value / unit, value % unit);
    }
  }
  return true;
}

bool zoneSnr16(PatchDecoder& decoder, ByteReader& in, const char* name) {
  const Rows zones = Rows::counted(in, 8);
  if (!in.ok()) return false;
  decoder.out.print("  %s\n", name);
  decoder.out.print("                SNR, Signal,   Noise, Qnty Points\n");
  for (uint32_t zone = 0; zone < zones.size(); ++zone) {
    ByteReader values{zones[zone]};
    const int16_t signal = values.i16();
    const int16_t noise = values.i16();
    const int16_t snr = values.i16();
    decoder.out.print("    Zone %2d,  %3d.%1d,  %5d,   %3d.%01d,  %4d\n", zone, snr / 10, snr % 10, signal, noise / 10,
                      noise % 10, values.i16());
  }
  return true;
}

// A failure is {x, y, type bits, unused}.
void printFailureMaps(PatchDecoder& decoder, const Rows& failures) {
  const pal::MutableBytes map = decoder.clearedMap(decoder.rows, 0);
  if (map.empty()) return;
  for (uint32_t index = 0; index < failures.size(); ++index) {
    const Bytes point = failures[index];
    if (point[0] < decoder.columns && point[1] < decoder.rows) map[point[1] * decoder.columns + point[0]] = point[2];
  }
  for (const uint8_t mask : kFailTypeMasks) {
    uint32_t count = 0;
    for (uint32_t index = 0; index < failures.size(); ++index) count += (failures[index][2] & mask) != 0;
    if (count == 0) continue;
    decoder.out.print("  Pixel Failure Map, Type =, 0x%02x, Qnty =, %d\n", mask, count);
    decoder.printMap(map, mask, 0);
  }
}

bool pixelFailures(PatchDecoder& decoder, ByteReader& in, const char* name) {
  constexpr uint32_t kPerLine = 16;
  const Rows failures = Rows::counted(in, 4);
  if (!in.ok()) return false;
  TextSink& out = decoder.out;
  const uint32_t groupSize = failures.size() != 0 ? std::min(failures.size(), kPerLine) : kPerLine;
  out.print("  %s, Fail Quantity =, %d\n", name, failures.size());
  out.print("    Index,  Strt, to, End ");
  out.printIndexes(", %3d=(x,y,type)", groupSize);
  out.endLine();
  printGroups(out, "     Fails", failures.size(), groupSize, [&](uint32_t index) {
    out.print({", (%3d,%3d,0x%02x)", {u8At(0), u8At(1), u8At(2)}}, failures[index]);
  });
  printFailureMaps(decoder, failures);
  return true;
}

bool statusWord(PatchDecoder& decoder, ByteReader& in, const char* name) {
  constexpr uint16_t kErrorFlag = 0x0400;
  const uint16_t status = in.u16();
  if (!in.ok()) return false;
  decoder.out.print(" %s =, 0x%04x", name, status);
  if ((status & kErrorFlag) != 0) decoder.out.print(", Error =, %d", status % kErrorFlag);
  decoder.out.endLine();
  return true;
}

bool printList(TextSink& out, ByteReader& in, const char* name, uint32_t rowSize, auto printRow) {
  const Rows list = Rows::counted(in, rowSize);
  if (!in.ok()) return false;
  out.print("  %s, List Quantity =, %d\n", name, list.size());
  for (uint32_t index = 0; index < list.size(); ++index) printRow(index, list[index]);
  return true;
}

bool debugValues(PatchDecoder& decoder, ByteReader& in, const char* name) {
  return printList(decoder.out, in, name, 4, [&](uint32_t index, Bytes row) {
    const int32_t value = u32At(0).in(row);
    decoder.out.print("    Dbg Test Val %d =, 0x%08x, (%d)\n", index, value, value);
  });
}

bool listChecks(PatchDecoder& decoder, ByteReader& in, const char* name) {
  return printList(decoder.out, in, name, 16, [&](uint32_t index, Bytes row) {
    decoder.out.print("    List %d =, %d, Check Failed =, 0x%08x, Expected =, 0x%08x, Found =, 0x%08x\n", index,
                      u32At(0).in(row), u32At(4).in(row), u32At(8).in(row), u32At(12).in(row));
  });
}

bool tags(PatchDecoder& decoder, ByteReader& in, const char* name) {
  return printList(decoder.out, in, name, 8, [&](uint32_t index, Bytes row) {
    const int32_t tag = u32At(0).in(row);
    const bool extended = kTagType.in(row) == QEB_SNSR_TEST_TAG_EXTENDED;
    decoder.out.print("    Tag %d =, 0x%08x", index, tag);
    if (extended) decoder.out.print(",   0x%08x", u32At(4).in(row));
    decoder.out.endLine();
  });
}

bool otpImage(PatchDecoder& decoder, ByteReader& in, const char* name) {
  const OtpAreas areas = OtpAreas::takeFrom(in);
  if (!in.ok()) return false;
  decoder.out.print("  %s\n", name);
  printOtpForPatch(decoder.out.cutTo(UINT32_MAX), areas);
  return true;
}

bool byteList(PatchDecoder& decoder, ByteReader& in, const char* name) {
  const Bytes values = in.bytes(in.u8());
  if (!in.ok()) return false;
  decoder.out.print("  %s =", name);
  for (const uint8_t value : values) {
    decoder.out.print(", %3d", value);
    const uint32_t row = decoder.valueNames.find(value);
    if (row < decoder.valueNames.size()) decoder.out.print(" (%s)", decoder.valueNames.name(row).c_str());
  }
  decoder.out.endLine();
  return true;
}

// A row is {gain, min WOT, max WOT, sweep-save WOT, one result bit per threshold}.
bool wakeOnTouchSweep(PatchDecoder& decoder, ByteReader& in, const char* name) {
  constexpr uint32_t kThresholds = 64;
  constexpr uint32_t kThresholdBytes = kThresholds / 8;
  constexpr uint32_t kUnusedAfterCount = 3;
  constexpr uint32_t kRowHeadSize = 4;  // the gain and the three thresholds
  const uint8_t rowCount = in.u8();
  in.skip(kUnusedAfterCount);
  const Bytes inSweep = in.bytes(kThresholdBytes);
  const Rows sweep{in, rowCount, kRowHeadSize + kThresholdBytes};
  if (!in.ok()) return false;

  TextSink& out = decoder.out;
  out.print("  %s, (1=WOT, 0=WOE, .= Not In Sweep)%s\n", name, rowCount == 0 ? ", (No Data)" : "");
  if (rowCount == 0) return true;
  out.print("    Gain, Thresh->");
  out.printIndexes(", %2d", kThresholds);
  out.print(", Min WOT, Max WOT, Swp Save WOT\n");
  for (uint32_t row = rowCount; row-- > 0;) {
    out.print("      %2d          ", sweep[row][0]);
    for (uint32_t threshold = 0; threshold < kThresholds; ++threshold) {
      const Field bit{threshold, 1};
      out.print(bit.in(inSweep) != 0 ? ", %2d" : ", . ", bit.in(sweep[row].subspan(kRowHeadSize)));
    }
    out.print({",      %2d,      %2d,     %2d\n", {i8At(1), i8At(2), i8At(3)}}, sweep[row]);
  }
  return true;
}

bool wordList(PatchDecoder& decoder, ByteReader& in, const char* name) {
  constexpr uint32_t kPerLine = 32;
  const Rows words = Rows::counted(in, 4);
  if (!in.ok()) return false;
  TextSink& out = decoder.out;
  out.print("  %s\n", name);
  if (words.size() == 0) return true;
  const uint32_t groupSize = std::min(words.size(), kPerLine);
  out.print("    Index,  Strt, to, End ");
  out.printIndexes(", %10d", groupSize);
  out.endLine();
  printGroups(out, "    Values", words.size(), groupSize,
              [&](uint32_t index) { out.print(", 0x%08x", u32At(0).in(words[index])); });
  return true;
}

template <bool (*Print)(PatchDecoder&, ByteReader&, const char*)>
bool named(PatchDecoder& decoder, ByteReader& payload) {
  ByteReader in = decoder.dataAt(payload.u16());
  return payload.ok() && Print(decoder, in, BoundedText{payload.rest()}.c_str());
}

// ---- Status bits

bool readStatusBit(const PatchDecoder& decoder, uint8_t bit, bool& isSet) {
  ByteReader in = decoder.dataAt(decoder.statusOffset + bit / 8);
  isSet = (in.u8() >> bit % 8 & 1) != 0;
  return in.ok();
}

template <bool SetMeansFailed>
bool statusBit(PatchDecoder& decoder, ByteReader& payload) {
  const uint8_t bit = payload.u8();
  bool isSet = false;
  if (!payload.ok() || !readStatusBit(decoder, bit, isSet)) return false;
  decoder.out.print("  Status %s Bit %d, %s =, %d%s\n", SetMeansFailed ? "Fail" : "Pass", bit,
                    BoundedText{payload.rest()}.c_str(), isSet, isSet == SetMeansFailed ? "  *** Fail ***" : "");
  return true;
}

bool failedStatusBits(PatchDecoder& decoder, ByteReader& /*payload*/) {
  const Rows& names = decoder.statusNames;
  bool allThere = true;
  for (uint32_t row = 0; row < names.size(); ++row) {
    bool isSet = false;
    allThere &= readStatusBit(decoder, names.key(row), isSet);
    if (!isSet) continue;
    decoder.out.print("  Status Fail Bit %d, %s =, %d, *** Fail ***\n", names.key(row), names.name(row).c_str(), 1);
  }
  return allThere;
}

template <Rows PatchDecoder::*Table, uint32_t RowSize>
bool nameTable(PatchDecoder& decoder, ByteReader& payload) {
  decoder.*Table = Rows{payload, payload.u8(), RowSize};
  return payload.ok();
}

// ---- Parameters

constexpr uint32_t kParameterRowSize = 20;

bool parameter(PatchDecoder& decoder, ByteReader& payload) {
  enum Format : uint8_t { kDate = 2, kSerialNumber, kHex, kSeconds, kCoordinates, kHundredths, kTenths };
  const uint16_t index = payload.u16();
  const uint8_t format = payload.u8();
  ByteReader in = decoder.dataAt(decoder.parameterOffset + index * 4U);
  const uint32_t value = in.u32();
  const uint16_t serialEnd = format == kSerialNumber ? in.u16() : 0;
  if (!payload.ok() || !in.ok()) return false;

  const auto line = [&](const char* valueFormat, auto... parts) {
    decoder.out.print("  Parameter %3d, %s =, ", index, BoundedText{payload.rest()}.c_str());
    decoder.out.print(valueFormat, parts...);
  };
  const auto byte = [value](int number) { return value >> 8 * number & 0xFF; };
  switch (format) {
    case kDate:
      line("0x%08x, (%02d_%02d_%02d = MM_DD_YY   Version = %02d)\n", value, byte(3), byte(2), byte(1), byte(0));
      break;
    case kSerialNumber: decoder.out.print("  Serial Number =, 0x%08x%04x \n", value, serialEnd); break;
    case kHex: line("0x%08x\n", value); break;
    case kSeconds: line("%d.%05d, (sec)\n", value / 100000, value % 100000); break;
    case kCoordinates: line("0x%08x, x =, %d,  y =, %d\n", value, byte(2), byte(0)); break;
    case kHundredths: line("%d.%02d\n", value / 100, value % 100); break;
    case kTenths: line("%d.%01d\n", value / 10, value % 10); break;
    default: line("%d\n", value); break;
  }
  return true;
}

// Row 0 names the parameter, the others its bits or values.
struct NamedParameter {
  uint16_t index;
  Rows rows;
  uint32_t value;

  bool read(const PatchDecoder& decoder, ByteReader& payload) {
    index = payload.u16();
    rows = Rows{payload, payload.u8(), kParameterRowSize};
    ByteReader in = decoder.dataAt(decoder.parameterOffset + index * 4U);
    value = in.u32();
    return in.ok() && rows.size() != 0;
  }
};

bool parameterBits(PatchDecoder& decoder, ByteReader& payload) {
  NamedParameter word{};
  if (!word.read(decoder, payload)) return false;
  decoder.out.print("  Parameter %3d, %s =, 0x%08x\n", word.index, word.rows.name(0).c_str(), word.value);
  for (uint32_t row = 1; row < word.rows.size(); ++row) {
    const uint32_t mask = word.rows.key(row) < 32 ? 1U << word.rows.key(row) : 0;
    decoder.out.print("    %s (0x%08x) =, %s\n", word.rows.name(row).c_str(), mask,
                      (word.value & mask) != 0 ? "Yes" : "No");
  }
  return true;
}

bool parameterEnumeration(PatchDecoder& decoder, ByteReader& payload) {
  NamedParameter word{};
  if (!word.read(decoder, payload)) return false;
  decoder.out.print("  Parameter %3d, %s =, %d", word.index, word.rows.name(0).c_str(), word.value);
  const uint32_t row = word.rows.find(word.value, 1);
  if (row < word.rows.size()) decoder.out.print(", (%s)", word.rows.name(row).c_str());
  decoder.out.endLine();
  return true;
}

// ---- Arrays

struct ElementKind {
  uint8_t bits;
  bool isSigned;
  int width;
  enum { kDecimal, kHex, kHundredths } form = kDecimal;
};

constexpr ElementKind kElementKinds[] = {
    {8, false, 3},
    {8, false, 4},
    {8, true, 4},
    {16, false, 6},
    {8, false, 6},
    {16, true, 7},
    {8, false, 10},
    {32, false, 10, ElementKind::kHex},
    {32, true, 11},
    {1, false, 3},
    {16, false, 6, ElementKind::kHundredths},
};

void printElement(TextSink& out, const ElementKind& kind, int32_t value) {
  switch (kind.form) {
    case ElementKind::kDecimal: return out.print(", %*d", kind.width, value);
    case ElementKind::kHex: return out.print(", 0x%08x", value);
    case ElementKind::kHundredths: return out.print(", %*d.%02d", kind.width - 3, value / 100, value % 100);
  }
}

bool array(PatchDecoder& decoder, ByteReader& payload) {
  ByteReader in = decoder.dataAt(payload.u16());
  const uint32_t count = payload.u16();
  const uint32_t groupSize = std::min<uint32_t>(payload.u8(), count);
  const uint8_t kindNumber = payload.u8();
  const ElementKind& kind = kElementKinds[kindNumber < std::size(kElementKinds) ? kindNumber : 0];  // else as bytes
  const Bytes elements = in.bytes((count * kind.bits + 7) / 8);
  if (!payload.ok() || !in.ok()) return false;

  TextSink& out = decoder.out;
  const BoundedText name{payload.rest()};
  out.print("  %s\n", name.c_str());
  out.print("    %s, Index,  Strt, to, End ", name.c_str());
  for (uint32_t column = 0; column < groupSize; ++column) out.print(", %*d", kind.width, column);
  out.endLine();

  char heading[sizeof name + 16];
  palSprintf(heading, sizeof heading, "    %s, Values", name.c_str());
  printGroups(out, heading, count, groupSize, [&](uint32_t index) {
    printElement(out, kind, Field{index * kind.bits, kind.bits, kind.isSigned}.in(elements));
  });
  return true;
}

bool failureTypeCounts(PatchDecoder& decoder, ByteReader& payload) {
  ByteReader in = decoder.dataAt(payload.u16());
  const Bytes types = in.bytes(payload.u16());
  if (!payload.ok() || !in.ok()) return false;

  TextSink& out = decoder.out;
  out.print("  %s\n", BoundedText{payload.rest()}.c_str());
  out.print("             Index, Qnty =, xxx");
  out.printIndexes(", %4d", types.size());
  out.endLine();
  for (const uint8_t mask : kFailTypeMasks) {
    const auto count = static_cast<int>(std::ranges::count_if(types, [mask](uint8_t type) { return type & mask; }));
    if (count == 0) continue;
    out.print("    Fail Type 0x%02x, Qnty =, %3d", mask, count);
    decoder.printCells(types, mask, 0);
  }
  return true;
}

// ---- The walk

struct EntryKind {
  uint8_t kind;
  bool (*print)(PatchDecoder&, ByteReader& payload);
};

constexpr EntryKind kEntryKinds[] = {
    {2, statusBit<false>},
    {3, statusBit<true>},
    {4, parameter},
    {5, array},
    {6, named<zoneSnr32>},
    {7, named<pixelFailures>},
    {8, named<statusWord>},
    {9, named<debugValues>},
    {10, named<listChecks>},
    {11, named<tags>},
    {12, named<otpImage>},
    {13, named<byteList>},
    {14, nameTable<&PatchDecoder::valueNames, 16>},
    {15, parameterBits},
    {16, parameterEnumeration},
    {17, nameTable<&PatchDecoder::statusNames, 32>},
    {18, failedStatusBits},
    {19, failureTypeCounts},
    {20, named<wakeOnTouchSweep>},
    {21, named<zoneSnr16>},
    {22, named<wordList>},
};

void printEntry(PatchDecoder& decoder, uint8_t kind, ByteReader payload) {
  const EntryKind* known = std::ranges::find(kEntryKinds, kind, &EntryKind::kind);
  if (known == std::end(kEntryKinds)) return pal::Log{kSystem}.warn("Unknown Data Type %d\n", kind);
  if (!known->print(decoder, payload)) decoder.out.print("  *** Data Missing For Entry Type %d ***\n", kind);
}

void printEntries(PatchDecoder& decoder, ByteReader& table, uint8_t selectionMask) {
  while (table.remaining() >= kEntryHeaderSize) {
    const uint8_t kind = table.u8();
    const bool selected = isSelected(selectionMask, table.u8(), kSelectionLowFilter);
    uint32_t length = table.u16();

    // A structure may overstate its length and rely on its end marker.
    ByteReader payload{ByteReader{table}.bytes(std::min(length, table.remaining()))};
    if (selected && kind == kStructureEntry) {
      if (printStructure(decoder, payload)) length = payload.position();
    } else if (selected && length <= table.remaining()) {
      printEntry(decoder, kind, payload);
    }
    table.skip(length);
  }
}

}  // namespace
}  // namespace scriptEngine

using namespace scriptEngine;

qebResult_t parsePatchDebugToBuffer(const uint8_t* data, uint32_t dataLength, const uint8_t* table,
                                    uint32_t tableLength, uint8_t selectionMask, char* text, uint32_t* pSize,
                                    uint8_t* map, uint32_t mapSize) {
  pal::Trace trace{kSystem};
  if (data == nullptr || table == nullptr || text == nullptr || pSize == nullptr) {
    return trace.leave(QEB_RESULT_GEN_NULL_POINTER);
  }
  if (tableLength < kEntryHeaderSize) {
    return trace.error(QEB_RESULT_GEN_BAD_PARAM, "Parameter Data Too Small %d (0x%08x)\n", tableLength, tableLength);
  }
  ByteReader entries{{table, tableLength}};
  if (const uint8_t kind = entries.u8(); kind != kLocationEntry) {
    return trace.error(QEB_RESULT_GEN_BAD_PARAM, "First entry is not location information %d (0x%08x)\n", kind, kind);
  }
  entries.skip(1);  // its selection bits
  ByteReader location{entries.bytes(entries.u16())};

  TextBuffer buffer{text, *pSize};
  PatchDecoder decoder{.out = buffer.sink().cutTo(kPatchLineSize),
                       .data = {data, dataLength},
                       .map = {map, map != nullptr ? mapSize : 0},
                       .statusOffset = location.u16(),
                       .parameterOffset = location.u16(),
                       .columns = location.u8(),
                       .rows = location.u8()};
  printEntries(decoder, entries, selectionMask);
  *pSize = buffer.finish();
  return trace.leave(QEB_RESULT_OK);
}
