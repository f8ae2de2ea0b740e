#include "scs/protocol/scsGetPrintDecode.h"

#include <algorithm>

#include "dliUtil/scsTimeSlotTable.h"
#include "pal/os/palFile.h"
#include "scs/config/qebFwParam.h"
#include "scs/protocol/scsGetPrintEdits.h"

namespace {

constexpr uint16_t kNoTimeSlotStart = 0xFFFF;
constexpr uint32_t kFingerDetectSize = 40;
constexpr uint32_t kGroupHeaderSize = 8;
constexpr uint32_t kTransformHeaderSize = 4;
constexpr uint32_t kFirstCustomTransform = 2;  // 0 and 1 are built into the firmware

constexpr const char* kWriteWidths[] = {"8", "16", "32", "32RM"};
constexpr const char* kWriteSpaces[] = {"Timeslot", "HwReg", "RAM", "Line"};
constexpr const char* kArrayWidths[] = {"1", "2", "4", "8", "16", "32", "Line", "FrameLine"};
constexpr uint32_t kArrayBits[] = {1, 2, 4, 8, 16, 32, 0, 0};
constexpr const char* kTransforms[] = {"Identity", "Rx", "2",  "3",  "4",  "5",  "6",  "7",
                                       "8",        "9",  "10", "11", "12", "13", "14", "Custom"};

constexpr uint32_t bitsOf(uint32_t word, uint32_t first, uint32_t count) { return word >> first & ((1U << count) - 1); }

qebResult_t refuseNull(pal::Log& log) { return log.warn(QEB_RESULT_GEN_NULL_POINTER, "pCmdData is null \n"); }

void printHex(FILE* file, pal::Bytes bytes) {
  for (const uint8_t byte : bytes) palFprintf(file, "0x%02x, ", byte);
}

// ---- Packed arrays of one value per line

constexpr uint64_t packedSize(uint32_t lines, uint32_t bits) { return (uint64_t{lines} * bits + 7) / 8; }

// Values of less than a word show at most their low byte.
uint32_t packedValue(pal::Bytes array, uint32_t line, uint32_t bits) {
  const uint64_t position = uint64_t{line} * bits;
  pal::ByteReader in{array};
  in.seek(position / 8);
  if (bits == 32) return in.u32();
  const uint32_t low = in.u8();
  return bitsOf(low | in.u8() << 8, position % 8, std::min(bits, 8U));
}

void printLineArray(FILE* file, pal::Bytes array, uint32_t lines, uint32_t bits) {
  palFprintf(file, "        Line Index");
  for (uint32_t line = 0; line < lines; ++line) palFprintf(file, bits == 32 ? ", %10d" : ", %3d", line);
  palFprintf(file, "\n             Value");
  for (uint32_t line = 0; line < lines; ++line) {
    palFprintf(file, bits == 32 ? ", 0x%08x" : ", %3d", packedValue(array, line, bits));
  }
  palFprintf(file, "\n");
}

constexpr scs::LineUpdateStyle kEngineeringStyle{printLineArray, "      Adjust Array Width =, %d\n"};

// Both of these take what they print from the reader, and print nothing unless it is all there.
void printGroup(FILE* file, uint32_t number, pal::ByteReader& headers, pal::ByteReader& arrays, uint32_t lines,
                const scs::LineUpdateStyle& style) {
  const uint32_t mask = headers.u32();
  const uint32_t flags = headers.u32();
  const uint32_t offset = bitsOf(flags, 0, 20);
  const uint32_t widthCode = bitsOf(flags, 24, 3);
  const uint32_t bits = kArrayBits[widthCode];
  const pal::Bytes array = arrays.bytes(pal::roundUpToWord(packedSize(lines, bits)));
  if (!arrays.ok()) return;

  palFprintf(file, "    Group %d\n", number);
  palFprintf(file, "      Mask =, 0x%08x\n", mask);
  palFprintf(file, "      Flags =, 0x%08x\n", flags);
  palFprintf(file, "        Write Width Flag =, %s\n", kWriteWidths[bitsOf(flags, 30, 2)]);
  palFprintf(file, "        Write Space =, %s\n", kWriteSpaces[bitsOf(flags, 28, 2)]);
  palFprintf(file, "        Repeat =, %d\n", bitsOf(flags, 27, 1));
  palFprintf(file, "        Array Width =, %s\n", kArrayWidths[widthCode]);
  palFprintf(file, "        Transform =, %s\n", kTransforms[bitsOf(flags, 20, 4)]);
  palFprintf(file, "        Offset =, %d (0x%08x)\n", offset, offset);
  if (bits != 0) style.printArray(file, array, lines, bits);
  palFprintf(file, "\n");
}

void printTransform(FILE* file, uint32_t number, pal::ByteReader& in, uint32_t lines,
                    const scs::LineUpdateStyle& style) {
  const uint8_t flags = in.u8();
  const uint8_t adjustAdd = in.u8();
  const uint16_t romWord = in.u16();
  const uint32_t hasRom = bitsOf(flags, 7, 1);
  const uint32_t hasAdjust = bitsOf(flags, 3, 1);
  const uint32_t adjustBits = hasAdjust != 0 ? bitsOf(flags, 0, 3) + 1 : 0;
  const pal::Bytes array = in.bytes(packedSize(lines, adjustBits));
  if (!in.ok()) return;

  palFprintf(file, "    Transform %d\n", number);
  palFprintf(file, "      Flags =, 0x%02x\n", flags);
  palFprintf(file, "        ROM Array Present =, %d\n", hasRom);
  palFprintf(file, "        ROM Array Width =, %d\n", hasRom != 0 ? bitsOf(flags, 4, 3) + 1 : 0);
  palFprintf(file, "        Adjust Array Present =, %d\n", hasAdjust);
  palFprintf(file, style.adjustWidthLine, adjustBits);
  palFprintf(file, "      Adjust Add =, %d\n", adjustAdd);
  palFprintf(file, "      ROM Offset =, 0x%04x\n", romWord);
  palFprintf(file, "        Adjust Add Signed =, %d\n", bitsOf(romWord, 15, 1));
  palFprintf(file, "        Adjust Array Signed =, %d\n", bitsOf(romWord, 14, 1));
  palFprintf(file, "        ROM Array Signed =, %d\n", bitsOf(romWord, 13, 1));
  palFprintf(file, "        Offset =, 0x%04x\n", bitsOf(romWord, 0, 13));
  if (adjustBits != 0) style.printArray(file, array, lines, adjustBits);
  palFprintf(file, "\n");
}

// ---- Records

void printRegisterList(FILE* file, pal::Bytes list, uint32_t width, const char* entryFormat) {
  if (list.size() < sizeof(uint32_t) + sizeof(uint16_t) + width) return;
  palFprintf(file, "    Register Base Address =, 0x%08x\n", pal::ByteReader{list}.u32());
  uint32_t number = 0;
  scs::forEachListedRegister(list, width, [&](uint32_t address, uint32_t value, uint32_t /*offset*/) {
    palFprintf(file, entryFormat, number++, address, value);
  });
}

void printDetectionTable(FILE* file, pal::ByteReader& in) {
  constexpr int kUse = 15;
  palFprintf(file, "      Outcomes =, 0x%04x\n", in.u16());
  palFprintf(file, "      Use Wovar =, %d, (%d=use  %d=do not use)\n", in.u8(), kUse, 0);
  palFprintf(file, "      Use ASP =, %d, (%d=use  %d=do not use)\n", in.u8(), kUse, 0);
}

void printRawRecord(FILE* file, uint32_t number, const qebFwParam_t& record) {
  palFprintf(file, "  Parameter %d =, %d (%s)   Payload Size =, %d (Tag Data =, ", number, record.id,
             scs::fwParamName(record.id), record.length);
  printHex(file, {reinterpret_cast<const uint8_t*>(&record), sizeof(record)});
  palFprintf(file, ")%s\n", record.length != 0 ? "  Payload = " : "");
  scs::printHexRows(file, record.data());
}

void printMeaning(FILE* file, const qebFwParam_t& record, uint16_t timeSlotStart, uint32_t linesPerFrame) {
  const uint8_t* pData = record.data().data();
  pal::ByteReader in{record.data()};
  const uint32_t firstWord = in.u32();
  switch (record.id) {
    case QEBFW_PARAM_FDETECT: scsSensorDecodeGpFingerDetectToFile(pData, record.length, file); break;
    case QEBFW_PARAM_TSTBLOFF:
    case QEBFW_PARAM_TSTBLOFF_FDETECT:
      if (in.ok()) palFprintf(file, "    Timeslot Table Offset =, 0x%04x, (%d)\n", firstWord, firstWord);
      break;
    case QEBFW_PARAM_2D:
      if (in.ok()) palFprintf(file, "    Lines Per Frame =, %d\n", firstWord);
      break;
    case QEBFW_PARAM_LINEUPD: scsSensorDecodeGpLineUpdateToFile(pData, record.length, linesPerFrame, file); break;
    case QEBFW_PARAM_REGLIST16: scsSensorDecodeGpRegList16ToFile(pData, record.length, file); break;
    case QEBFW_PARAM_REGLIST32: scsSensorDecodeGpRegList32ToFile(pData, record.length, file); break;
    case QEBFW_PARAM_TSCONFIG:
      if (timeSlotStart != kNoTimeSlotStart) scsSensorDecodeTsTblToFile(pData, record.length, timeSlotStart, file);
      break;
    case QEBFW_PARAM_LINEUPD_TRANSFORM:
      scsSensorDecodeGpLineUpdateXfromToFile(pData, record.length, linesPerFrame, file);
      break;
    default: break;
  }
}

uint16_t timeSlotStartOf(const scsGpDecodeOptions_t& options) {
  const auto [low, high] = std::minmax(options.tsDecodeStartA, options.tsDecodeStartB);
  if (high < 0) return kNoTimeSlotStart;
  return static_cast<uint16_t>(low >= 0 ? low : high);
}

}  // namespace

void scs::printHexRows(FILE* file, pal::Bytes data) {
  constexpr size_t kBytesPerLine = 16;
  pal::ByteReader in{data};
  while (in.remaining() != 0) {
    palFprintf(file, "    ");
    printHex(file, in.bytes(std::min<size_t>(in.remaining(), kBytesPerLine)));
    palFprintf(file, "\n");
  }
}

void scs::printTsInstruction(FILE* file, const scsTsTblInstr_t& instr) {
  const uint8_t* op = instr.op;
  const auto enableIncrement = static_cast<int8_t>(op[0]);
  const auto disableIncrement = static_cast<int8_t>(op[1]);
  const auto print = [&](const char* format, auto... operands) {
    if constexpr (sizeof...(operands) == 0) {
      palFprintf(file, "%s", format);
    } else {
      palFprintf(file, format, operands...);
    }
  };
  switch (instr.opcode) {
    case SCS_TS_NOOP: return print("NOOP");
    case SCS_TS_END_OF_TABLE: return print("End of Table");
    case SCS_TS_RETURN: return print("Return");
    case SCS_TS_CLEAR_SO: return print("Clear SO");
    case SCS_TS_END_OF_DATA: return print("End of Data");
    case SCS_TS_MACRO: return print("Marco,  Macroid=%d, Repeat=,%d", op[0], op[1]);
    case SCS_TS_ENABLE_RX: return print("Enable Rx,  RxAdddress=,%d", op[0]);
    case SCS_TS_IDLE_RX: return print("Idle Rx,  Repeat=,%d", instr.op16[0]);
    case SCS_TS_ENABLE_SO: return print("Enable SO,  SO=,%d", instr.op16[0]);
    case SCS_TS_DISABLE_SO: return print("Disable SO,  SO=,%d", instr.op16[0]);
    case SCS_TS_INTERRUPT: return print("Interrupt,  Interrupt Id=,%d", op[0]);
    case SCS_TS_CALL: return print("Call,  Adddress=,0x%04x,  Repeat=,%d,  RxInc=,%d", op[1], instr.op16[1], op[0]);
    case SCS_TS_FEATURES:
      return print("Features,  AGC=,%d,  VAR=,%d, Offset=,%d, ASP=,%d, AI=,%d,", op[0], op[1], op[2], op[3], op[4]);
    case SCS_TS_REGISTER_WRITE:
      return print("Register Write,  Adddress=,0x%08x,  Value=,0x%08x", instr.address, instr.value);
    case SCS_TS_SAMPLE:
      return print("Sample,  SO Enable Inc=,%d,  SO Disable Inc=,%d", enableIncrement, disableIncrement);
    case SCS_TS_SAMPLE_REPEAT:
      return print("Sample Repeat,  SO Enable Inc=,%d,  SO Disable Inc=,%d,  Repeat=,%d", enableIncrement,
                   disableIncrement, instr.op16[1]);
    default: return print("Unknown");
  }
}

void scs::printLineUpdate(FILE* file, pal::Bytes data, uint32_t linesPerFrame, const LineUpdateStyle& style) {
  pal::ByteReader in{data};
  const uint32_t groupCount = in.u32();
  if (!in.ok()) return;
  palFprintf(file, "        **** Warning - Line Update Decode not fully verified ****\n");
  palFprintf(file, "    Lines Per Frame =, %d\n", linesPerFrame);
  palFprintf(file, "    Line Update Groups =, %d\n", groupCount);

  pal::ByteReader headers{in.bytes(uint64_t{groupCount} * kGroupHeaderSize)};
  for (uint32_t number = 1; headers.remaining() != 0; ++number)
    printGroup(file, number, headers, in, linesPerFrame, style);
}

void scs::printLineTransforms(FILE* file, pal::Bytes data, uint32_t linesPerFrame, const LineUpdateStyle& style) {
  palFprintf(file, "        **** Warning - Xform Decode not fully verified ***\n");
  palFprintf(file, "    Lines Per Frame =, %d\n", linesPerFrame);
  pal::ByteReader in{data};
  for (uint32_t number = kFirstCustomTransform; in.remaining() >= kTransformHeaderSize; ++number) {
    printTransform(file, number, in, linesPerFrame, style);
  }
}

qebResult_t scsSensorDecodeGpParamListToFile(const uint8_t* pCmdData, uint32_t length,
                                             const scsGpDecodeOptions_t* pOptions, FILE* file) {
  pal::Trace trace{scs::kSystemCommands};
  if (pCmdData == nullptr) return refuseNull(trace);
  const scsGpDecodeOptions_t options = pOptions != nullptr ? *pOptions : scsGpDecodeOptions_t{-1, -1, 0};
  const auto linesPerFrame = static_cast<uint32_t>(std::max(options.linesPerFrame, 0));

  pal::Bytes list{pCmdData, length};
  for (uint32_t number = 0; const qebFwParam_t* record = scs::takeFwParam(list); ++number) {
    printRawRecord(file, number, *record);
    printMeaning(file, *record, timeSlotStartOf(options), linesPerFrame);
  }
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t scsSensorDecodeGpRegList16ToFile(const uint8_t* pCmdData, uint32_t length, FILE* file) {
  pal::Trace trace{scs::kSystemCommands};
  if (pCmdData == nullptr) return refuseNull(trace);
  printRegisterList(file, {pCmdData, length}, 2, "      Entry %02d,  Address=, 0x%08x,  Value=, 0x%04x\n");
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t scsSensorDecodeGpRegList32ToFile(const uint8_t* pCmdData, uint32_t length, FILE* file) {
  pal::Trace trace{scs::kSystemCommands};
  if (pCmdData == nullptr) return refuseNull(trace);
  printRegisterList(file, {pCmdData, length}, 4, "      Entry %02d,  Address=, 0x%08x,  Value=, 0x%08x\n");
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t scsSensorDecodeGpFingerDetectToFile(const uint8_t* pCmdData, uint32_t length, FILE* file) {
  pal::Trace trace{scs::kSystemCommands};
  if (pCmdData == nullptr) return refuseNull(trace);
  if (length < kFingerDetectSize) return trace.leave(QEB_RESULT_OK);

  pal::ByteReader in{{pCmdData, length}};
  palFprintf(file, "    Finger Down Detection Table\n");
  printDetectionTable(file, in);
  palFprintf(file, "    Finger Up Detection Table\n");
  printDetectionTable(file, in);
  palFprintf(file, "    WOVAR_CTRL Register =, 0x%08x\n", in.u32());
  palFprintf(file, "    WOVAR_FD_THRESHOLD Register =, 0x%08x\n", in.u32());
  palFprintf(file, "    WOVAR_FU_THRESHOLD Register =, 0x%08x\n", in.u32());
  palFprintf(file, "    ASP_CTRL Register =, 0x%08x\n", in.u32());
  palFprintf(file, "    ASP_FD_THRESHOLD Register =, 0x%08x\n", in.u32());
  palFprintf(file, "    ASP_FU_THRESHOLD Register =, 0x%08x\n", in.u32());
  palFprintf(file, "    Finger Down Sampling Poll Time (us) =, %d\n", in.u16());
  palFprintf(file, "    Finger Upd Sampling Poll Time (us) =, %d\n", in.u16());
  palFprintf(file, "    Finger Down Debounce Threshold =, %d\n", in.u8());
  palFprintf(file, "    Finger Up Debounce Threshold =, %d\n", in.u8());
  palFprintf(file, "    Finger Down Sampling Poll Size (lines) =, %d\n", in.u8());
  palFprintf(file, "    Buffer to Flash =, %d\n", in.u8());
  return trace.leave(QEB_RESULT_OK);
}

// The walk goes on past "End of Table": the routines that the table calls lie behind it.
qebResult_t scsSensorDecodeTsTblToFile(const uint8_t* pCmdData, uint32_t length, uint16_t start, FILE* file) {
  pal::Trace trace{scs::kSystemCommands};
  if (pCmdData == nullptr) return refuseNull(trace);

  palFprintf(file, "    Start Decode Address =, 0x%04x, (%d)\n", start, start);
  scsTsTblInstr_t instr{};
  for (uint32_t number = 0, offset = start; offset < length; ++number, offset += instr.length) {
    if (dliUtil::decodeTsInstruction(pCmdData, length, offset, instr) != QEB_RESULT_OK) break;
    const pal::Bytes code{pCmdData + offset, instr.length};
    palFprintf(file, "      /* Index=%d */  ", offset - start);
    printHex(file, code);
    palFprintf(file, "      /*      Instruction=,%3d,  AddressOffset=,0x%04x, Cmd =, ", number, offset);
    scs::printTsInstruction(file, instr);
    palFprintf(file, ",  PayLoad=");
    for (const uint8_t byte : code) palFprintf(file, ",0x%02x", byte);
    palFprintf(file, "  */\n");
  }
  palFprintf(file, "\n");
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t scsSensorDecodeGpLineUpdateToFile(const uint8_t* pCmdData, uint32_t length, uint32_t linesPerFrame,
                                              FILE* file) {
  pal::Trace trace{scs::kSystemCommands};
  if (pCmdData == nullptr) return refuseNull(trace);
  if (linesPerFrame == 0) return trace.warn(QEB_RESULT_OK, "Lines Per Frame is 0 \n");

  scs::printLineUpdate(file, {pCmdData, length}, linesPerFrame, kEngineeringStyle);
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t scsSensorDecodeGpLineUpdateXfromToFile(const uint8_t* pCmdData, uint32_t length, uint32_t linesPerFrame,
                                                   FILE* file) {
  pal::Trace trace{scs::kSystemCommands};
  if (pCmdData == nullptr) return refuseNull(trace);
  if (linesPerFrame == 0) return trace.warn(QEB_RESULT_OK, "Lines Per Frame is 0 \n");

  scs::printLineTransforms(file, {pCmdData, length}, linesPerFrame, kEngineeringStyle);
  return trace.leave(QEB_RESULT_OK);
}
