// Much of this text is that of the sensor layer's own dump, which prints to a file; so does everything here.
#include "joxSensorTest/scriptEngine/getPrintDoc.h"

#include <algorithm>

#include "joxSensorTest/common/getPrintLayout.h"
#include "joxSensorTest/scriptEngine/scriptContext.h"
#include "joxSensorTest/scriptEngine/textSink.h"
#include "scs/config/qebFwParam.h"
#include "scs/protocol/scsGetPrintDecode.h"
#include "scs/protocol/scsGetPrintEdits.h"

namespace {

using pal::ByteReader;
using pal::Bytes;
using scriptEngine::Field;
using snsrTest::kHeaderWithId;
using snsrTest::kHeaderWithoutId;

// Whole words are listed byte by byte, because each holds the corrections of four pixels.
void printLineArray(FILE* file, Bytes array, uint32_t lines, uint32_t bits) {
  const uint32_t count = bits == 32 ? lines * 4 : lines;
  const auto width = static_cast<uint8_t>(bits == 32 ? 8 : bits);
  palFprintf(file, "        Line Index");
  for (uint32_t line = 0; line < lines; ++line) palFprintf(file, ", %3d", line);
  palFprintf(file, "\n             Value");
  for (uint32_t index = 0; index < count; ++index) palFprintf(file, ", %3d", Field{index * width, width}.in(array));
  palFprintf(file, "\n");
}

constexpr scs::LineUpdateStyle kDatalogStyle{printLineArray, "        Adjust Array Width =, %d\n"};

// The walk goes on past "End of Table": the routines that the table calls lie behind it.
void printTimeSlots(FILE* file, Bytes table) {
  scsTsTblInstr_t instr{};
  for (uint32_t number = 0, offset = 0;
       dliUtil::decodeTsInstruction(table.data(), table.size(), offset, instr) == QEB_RESULT_OK;
       ++number, offset += instr.length) {
    palFprintf(file, "      Instruction=,%3d,  AddressOffset=,0x%04x, Cmd =, ", number, offset);
    scs::printTsInstruction(file, instr);
    palFprintf(file, ",  PayLoad=");
    for (const uint8_t byte : table.subspan(offset, instr.length)) palFprintf(file, ",0x%02x", byte);
    palFprintf(file, "\n");
  }
  palFprintf(file, "\n");
}

template <uint32_t ValueSize>
void printRegisters(FILE* file, Bytes list) {
  if (list.size() < sizeof(uint32_t)) return;
  palFprintf(file, "    Register Base Address =, 0x%08x\n", ByteReader{list}.u32());
  uint32_t number = 0;
  scs::forEachListedRegister(list, ValueSize, [&](uint32_t address, uint32_t value, uint32_t /*offset*/) {
    palFprintf(file, "      Entry %02d,  Address=, 0x%08x,  Value=, 0x%0*x\n", number++, address, ValueSize * 2, value);
  });
}

// An entry that would cross into the next word keeps only the bits of its first.
void printSoEntries(FILE* file, Bytes words, uint32_t wanted, uint32_t bits) {
  constexpr uint32_t kPerRow = 16;
  const uint32_t count = std::min<uint32_t>(wanted, words.size() * 8 / bits);
  palFprintf(file, "                    Index,  ");
  for (uint32_t column = 0; column < kPerRow; ++column) palFprintf(file, " %3d,", column);
  palFprintf(file, "\n");
  for (uint32_t first = 0; first == 0 || first < count; first += kPerRow) {
    palFprintf(file, "      SO Table %3d to %3d,  ", first + 1, first + kPerRow);
    for (uint32_t index = first; index < std::min(first + kPerRow, count); ++index) {
      const uint32_t start = index * bits;
      palFprintf(file, " %3d,", Field{start, static_cast<uint8_t>(std::min(bits, 32 - start % 32))}.in(words));
    }
    palFprintf(file, "\n");
  }
}

void printSoTable(FILE* file, Bytes data) {
  ByteReader in{data};
  const uint32_t flags = in.u32();
  if (!in.ok()) return;
  const uint32_t count = Field{0, 12}.in(data);
  const uint32_t bits = Field{12, 4}.in(data) + 1;
  const uint32_t inOtp = flags >> 31;
  palFprintf(file, "        **** Warning - SO Macro Table not fully verified (SO Index Start, bit depth != 8) ***\n");
  palFprintf(file, "    SO Macro Table Flags =, 0x%08x\n", flags);
  palFprintf(file, "      Qnty SO in Table =, %d\n", count);
  palFprintf(file, "      Bits Per Entry =, %d\n", bits);
  palFprintf(file, "      SO Index Start =, %d\n", Field{16, 12}.in(data));
  palFprintf(file, "      inOtp =, %d\n", inOtp);
  if (inOtp == 0) return printSoEntries(file, in.rest(), count, bits);
  if (in.remaining() != 0) palFprintf(file, "        OTP Address =, 0x%04x\n", in.u8());
}

void printMacros(FILE* file, Bytes data) {
  palFprintf(file, "        **** Warning - Ts Macro Table not fully verified (Multiple Macros) ***\n");
  ByteReader in{data};
  const uint8_t count = in.u8();
  for (uint32_t id = 1; id <= count; ++id) {
    const uint8_t length = in.u8();
    const int8_t increment = in.i8();
    const Bytes body = in.bytes(length);
    if (!in.ok()) return;
    palFprintf(file, "    MacroId =, %d\n", id);
    palFprintf(file, "      Macro Cmd Length =, %d\n", length);
    palFprintf(file, "      Macro SO Index Inc =, %d\n", increment);
    printTimeSlots(file, body);
  }
}

// The checks that all entry points share.
qebResult_t document(const uint8_t* data, uint32_t length, joxSnsrTestScriptCtx_t* ctx, auto print,
                     const char* function = __builtin_FUNCTION()) {
  pal::Trace trace{scriptEngine::kSystem, function};
  if (data == nullptr) return trace.warn(QEB_RESULT_GEN_NULL_POINTER, "pCmdData is null \n");
  if (ctx != nullptr && ctx->datalogFile() != nullptr) print(ctx->datalogFile(), Bytes{data, length});
  return trace.leave(QEB_RESULT_OK);
}

auto perLine(decltype(scs::printLineUpdate)* print, uint32_t linesPerFrame) {
  return [=](FILE* file, Bytes data) {
    if (linesPerFrame == 0) return pal::Log{scriptEngine::kSystem, "perLine"}.warn("Lines Per Frame is 0 \n");
    print(file, data, linesPerFrame, kDatalogStyle);
  };
}

void printParameters(FILE* file, Bytes list, joxSnsrTestScriptCtx_t* ctx) {
  uint32_t lines = 0;
  for (uint32_t number = 0; list.size() > scs::kFwParamHeaderSize; ++number) {
    const qebFwParam_t* param = scs::takeFwParam(list);
    if (param == nullptr) return;
    const uint8_t* data = param->data().data();
    const uint16_t length = param->length;
    palFprintf(file, "  Parameter %d =, %d (%s)   Payload Size =, %d%s\n", number, param->id,
               scs::fwParamName(param->id), length, length != 0 ? "  Payload = " : "");
    scs::printHexRows(file, param->data());
    switch (param->id) {
      case QEBFW_PARAM_2D: lines = ByteReader{param->data()}.u32(); break;
      case QEBFW_PARAM_LINEUPD: torvTestGpLineUpdateDocToDatalog(data, length, lines, ctx); break;
      case QEBFW_PARAM_REGLIST16: torvTestGpRegList16DocToDatalog(data, length, ctx); break;
      case QEBFW_PARAM_REGLIST32: torvTestGpRegList32DocToDatalog(data, length, ctx); break;
      case QEBFW_PARAM_TSCONFIG: torvTestGpCmdTsTblPayloadDocToDatalog(data, length, ctx); break;
      case QEBFW_PARAM_LINEUPD_TRANSFORM: torvTestGpLineUpdateXfromDocToDatalog(data, length, lines, ctx); break;
      case QEBFW_PARAM_MACRO_SO_TABLE: torvTestGpSoMacroTableDocToDatalog(data, length, ctx); break;
      case QEBFW_PARAM_TSMACRO: torvTestGpTsMacroDocToDatalog(data, length, ctx); break;
      default: break;
    }
  }
}

}  // namespace

qebResult_t torvTestDocGpCmdToDatalog(const uint8_t* cmd, uint32_t cmdLength, uint32_t kind, const char* title,
                                      joxSnsrTestScriptCtx_t* ctx) {
  return document(cmd, cmdLength, ctx, [&](FILE* file, Bytes command) {
    if (title != nullptr) palFprintf(file, "\nStart of %s GetPrint Parsed Cmd Data\n", title);
    ByteReader in{command};
    ByteReader header{in.bytes(kind)};
    if (header.remaining() == kHeaderWithId) palFprintf(file, "  Command =, %d\n", header.u8());
    if (header.remaining() == kHeaderWithoutId) {
      palFprintf(file, "  Line Length =, %d\n", header.u16());
      palFprintf(file, "  Qnty Lines =, %d\n", header.u16());
    }
    printParameters(file, in.rest(), ctx);
    if (title != nullptr) palFprintf(file, "End of %s GetPrint Parsed Cmd Data\n", title);
  });
}

qebResult_t torvTestPelloryParseTsTblCmd(scsTsTblInstr_t* out, const uint8_t* bytes) {
  return scsPelloryParseTsTblCmd(out, bytes);
}

qebResult_t torvTestGpCmdTsTblPayloadDocToDatalog(const uint8_t* data, uint32_t length, joxSnsrTestScriptCtx_t* ctx) {
  return document(data, length, ctx, printTimeSlots);
}

qebResult_t torvTestGpLineUpdateDocToDatalog(const uint8_t* data, uint32_t length, uint32_t linesPerFrame,
                                             joxSnsrTestScriptCtx_t* ctx) {
  return document(data, length, ctx, perLine(scs::printLineUpdate, linesPerFrame));
}

qebResult_t torvTestGpLineUpdateXfromDocToDatalog(const uint8_t* data, uint32_t length, uint32_t linesPerFrame,
                                                  joxSnsrTestScriptCtx_t* ctx) {
  return document(data, length, ctx, perLine(scs::printLineTransforms, linesPerFrame));
}

qebResult_t torvTestGpRegList16DocToDatalog(const uint8_t* data, uint32_t length, joxSnsrTestScriptCtx_t* ctx) {
  return document(data, length, ctx, printRegisters<2>);
}

qebResult_t torvTestGpRegList32DocToDatalog(const uint8_t* data, uint32_t length, joxSnsrTestScriptCtx_t* ctx) {
  return document(data, length, ctx, printRegisters<4>);
}

qebResult_t torvTestGpSoMacroTableDocToDatalog(const uint8_t* data, uint32_t length, joxSnsrTestScriptCtx_t* ctx) {
  return document(data, length, ctx, printSoTable);
}

qebResult_t torvTestGpTsMacroDocToDatalog(const uint8_t* data, uint32_t length, joxSnsrTestScriptCtx_t* ctx) {
  return document(data, length, ctx, printMacros);
}
